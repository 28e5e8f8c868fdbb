#pragma once
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WeakRef.h"

#include <QStringList>
#include <functional>

namespace ui {

class AlertView;
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertView_clickedButtonAtIndex(AlertView*, int) {}
    virtual void alertView_willDismissWithButtonIndex(AlertView*, int) {}
    virtual void alertView_didDismissWithButtonIndex(AlertView*, int) {}
    virtual bool alertViewShouldEnableFirstOtherButton(AlertView*) { return true; }
};

enum class AlertViewStyle { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

// A modal alert with UIAlertView's button numbering: the cancel button, when there is
// one, is index 0 and the other buttons follow in order; addButtonWithTitle appends.
// The alert shows over the key window (dimming it) and deletes itself after dismissal.
class AlertView : public View {
    Q_OBJECT
public:
    static AlertView* initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        const QString& title, const QString& message, AlertViewDelegate* delegate, const QString& cancelButtonTitle,
        const QStringList& otherButtonTitles);
    ~AlertView() override;

    QString title() const { return title_; }
    void setTitle(const QString& t) { title_ = t; }
    QString message() const { return message_; }
    void setMessage(const QString& m) { message_ = m; }
    AlertViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
    int addButtonWithTitle(const QString& title);
    int numberOfButtons() const { return int(titles_.size()); }
    QString buttonTitleAtIndex(int i) const { return titles_.value(i); }
    QStringList buttonTitles() const { return titles_; }
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    int firstOtherButtonIndex() const;
    AlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(AlertViewStyle s);
    TextField* textFieldAtIndex(int i) const { return fields_.value(i); }
    // Called after the delegate heard of the dismissal.
    void setDismissHandler(std::function<void(AlertView*, int)> h) { handler_ = std::move(h); }

    // Shows the alert, or, while another alert is on screen or waiting, queues it to show
    // when those before it are dismissed.
    void show();
    bool isVisible() const { return shown_; }
    // The tap entry point of one button.
    void tapButtonAtIndex(int i);
    void dismissWithClickedButtonIndex_animated(int i, bool animated);

    // Alerts on screen, oldest first.
    static QList<AlertView*> visibleAlerts();
    // Alerts shown while others were up, waiting their turn, in the order they will show.
    static QList<AlertView*> waitingAlerts();
    static AlertView* topAlert();

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;
    // Escape is the cancel button, Return the first other button.
    void keyPressEvent(QKeyEvent* e) override;

private:
    AlertView();
    void build();
    void present();
    static void showNextWaiting();
    QString title_, message_;
    QStringList titles_;
    int cancelIndex_ = -1;
    AlertViewStyle style_ = AlertViewStyle::Default;
    WeakRef<AlertViewDelegate> delegate_;
    std::function<void(AlertView*, int)> handler_;
    QList<TextField*> fields_;
    QList<Button*> buttons_;
    View* box_ = nullptr;
    Label* titleLabel_ = nullptr;
    Label* messageLabel_ = nullptr;
    bool shown_ = false, dismissed_ = false;
};

class ActionSheet;
class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheet_clickedButtonAtIndex(ActionSheet*, int) {}
    virtual void actionSheet_willDismissWithButtonIndex(ActionSheet*, int) {}
    virtual void actionSheet_didDismissWithButtonIndex(ActionSheet*, int) {}
};

// A sheet of choices from the bottom with UIActionSheet's numbering: the destructive
// button first (index 0) when there is one, then the others, then the cancel button.
// A tap outside the sheet, or Escape, is the cancel button; a sheet without one (as a
// tablet shows it) still closes that way, reporting the cancel index (-1).
class ActionSheet : public View {
    Q_OBJECT
public:
    static ActionSheet* initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        const QString& title, ActionSheetDelegate* delegate, const QString& cancel, const QString& destructive,
        const QStringList& others);
    ~ActionSheet() override;

    QString title() const { return title_; }
    ActionSheetDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }
    int addButtonWithTitle(const QString& title);
    int numberOfButtons() const { return int(titles_.size()); }
    QString buttonTitleAtIndex(int i) const { return titles_.value(i); }
    QStringList buttonTitles() const { return titles_; }
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    int destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
    int firstOtherButtonIndex() const;
    void setDismissHandler(std::function<void(ActionSheet*, int)> h) { handler_ = std::move(h); }

    void showInView(QWidget* view);
    void showFromBarButtonItem_animated(class BarButtonItem* item, bool animated);
    bool isVisible() const { return shown_; }
    void tapButtonAtIndex(int i);
    // The tap-outside entry point.
    void cancel();
    void dismissWithClickedButtonIndex_animated(int i, bool animated);

    static QList<ActionSheet*> visibleSheets();

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    ActionSheet() = default;
    QString title_;
    QStringList titles_;
    int cancelIndex_ = -1, destructiveIndex_ = -1;
    WeakRef<ActionSheetDelegate> delegate_;
    std::function<void(ActionSheet*, int)> handler_;
    QList<Button*> buttons_;
    View* box_ = nullptr;
    Label* titleLabel_ = nullptr;
    QPointer<QWidget> focusBefore_;
    bool shown_ = false, dismissed_ = false;
};

} // namespace ui
