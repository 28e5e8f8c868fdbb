/*
 * Declares the target–action control base, its event and state bit sets, and the per-state button.
 * ControlEvent values are single bits, so callers OR them into masks; an action matches an event
 * when the masks share any bit. ControlState values combine into Control::state(), and Button's
 * maps use that combined value as the key.
 */
#pragma once
#include "platform/ui/View.h"

#include <QMap>
#include <functional>
#include <vector>

namespace ui {

// The bits are spaced apart and each event is exactly one bit, so any set of them can be held in
// one unsigned mask.
enum ControlEvent : unsigned {
    TouchDown = 1u << 0,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
};

// StateNormal is zero, so it means "no flags" and also serves as the fallback key in Button's
// per-state maps.
enum ControlState : unsigned {
    StateNormal = 0,
    StateHighlighted = 1,
    StateDisabled = 2,
    StateSelected = 4,
};

// Only Left and Right change Button's painting; Center and Fill both centre the content.
enum class HorizontalAlignment { Center, Left, Right, Fill };

// A control sends actions to targets on events. An action bound to a target object
// is dropped when the target goes away.
class Control : public View {
    Q_OBJECT
public:
    using Action = std::function<void(Control* sender)>;
    explicit Control(QWidget* parent = nullptr);

    void addTarget_action_forControlEvents(QObject* target, Action action, unsigned events);
    // No target is stored, so such an action is never dropped for a vanished target; removing it
    // takes removeTarget_forControlEvents(nullptr, …).
    void addAction(Action action, unsigned events) { addTarget_action_forControlEvents(nullptr, std::move(action), events); }
    void removeTarget_forControlEvents(QObject* target, unsigned events);
    void sendActionsForControlEvents(unsigned events);
    int actionCount(unsigned events) const;

    bool isSelected() const { return selected_; }
    // Virtual so subclasses can react; the base version only stores the flag and repaints.
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    unsigned state() const;
    HorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(HorizontalAlignment a);
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool v) { exclusiveTouch_ = v; }
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool v) { multipleTouch_ = v; }

    // The tap entry point: what a click inside the control does (nothing when the
    // control is disabled or hidden).
    void tap();

    void touchBegan(const QPoint& p) override;
    void touchMoved(const QPoint& p) override;
    void touchEnded(const QPoint& p, bool inside) override;

protected:
    bool takesTouches() const override { return true; }
    // What the control itself does on a tap before the actions are sent.
    virtual void tapped() {}
    void changeEvent(QEvent* e) override;

private:
    struct Entry {
        // Held weakly, so a destroyed target reads as null instead of dangling.
        QPointer<QObject> target;
        // Separates "no target given" from "target destroyed", which both show a null target.
        bool hasTarget;
        Action action;
        unsigned events;
    };
    // Insertion order is the order actions are sent in.
    std::vector<Entry> actions_;
    bool selected_ = false, highlighted_ = false;
    bool exclusiveTouch_ = false, multipleTouch_ = false;
    HorizontalAlignment hAlign_ = HorizontalAlignment::Center;
};

enum class ButtonType { Custom, System };

// A button with a title, an image and a background image for each state.
class Button : public Control {
    Q_OBJECT
public:
    explicit Button(ButtonType type = ButtonType::Custom, QWidget* parent = nullptr);
    // Returns a new button with no parent, owned by the caller until it is parented.
    static Button* buttonWithType(ButtonType type) { return new Button(type); }
    ButtonType buttonType() const { return type_; }

    void setTitle_forState(const QString& t, unsigned state);
    QString titleForState(unsigned state) const;
    void setImage_forState(const QImage& img, unsigned state);
    QImage imageForState(unsigned state) const;
    void setBackgroundImage_forState(const QImage& img, unsigned state);
    QImage backgroundImageForState(unsigned state) const;
    void setTitleColor_forState(const QColor& c, unsigned state);
    QColor titleColorForState(unsigned state) const;
    QString currentTitle() const { return titleForState(state()); }
    QImage currentImage() const { return imageForState(state()); }
    QColor currentTitleColor() const { return titleColorForState(state()); }
    QFont titleFont() const { return font(); }
    void setTitleFont(const QFont& f);
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c);
    EdgeInsets contentEdgeInsets() const { return insets_; }
    void setContentEdgeInsets(const EdgeInsets& e);
    ContentMode imageContentMode() const { return imageMode_; }
    void setImageContentMode(ContentMode m);
    QSize sizeHint() const override;
    void sizeToFit() { resize(sizeHint()); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    template <class T>
    static T pick(const QMap<unsigned, T>& m, unsigned state, bool (*empty)(const T&));
    ButtonType type_;
    QMap<unsigned, QString> titles_;
    QMap<unsigned, QImage> images_, backgrounds_;
    QMap<unsigned, QColor> colors_;
    // Used only for System buttons that have no explicit title colour.
    QColor tint_ = QColor(0, 122, 255);
    EdgeInsets insets_;
    // Center keeps the image at its natural size, bounded by the content rect.
    ContentMode imageMode_ = ContentMode::Center;
};

} // namespace ui
