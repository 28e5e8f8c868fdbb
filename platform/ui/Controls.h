#pragma once
#include "platform/ui/Control.h"
#include "platform/ui/WeakRef.h"

#include <QPointer>
#include <QStringList>
#include <QVariant>

class QLineEdit;
class QTimer;

namespace ui {

// On/off switch; a tap toggles it and sends ValueChanged.
class Switch : public Control {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on) { setOn_animated(on, false); }
    void setOn_animated(bool on, bool animated);
    QColor onTintColor() const { return onTint_; }
    void setOnTintColor(const QColor& c);
    QSize sizeHint() const override { return {51, 31}; }

protected:
    void tapped() override;
    void paintEvent(QPaintEvent*) override;

private:
    bool on_ = false;
    double knob_ = 0;
    QColor onTint_ = QColor(76, 217, 100);
};

// A horizontal slider; dragging (or slideTo) sends ValueChanged, a drag's start TouchDown
// and its end TouchUpInside.
class Slider : public Control {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);
    float value() const { return value_; }
    void setValue(float v) { setValue_animated(v, false); }
    void setValue_animated(float v, bool animated);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }
    void setMinimumTrackTintColor(const QColor& c) { minTint_ = c; update(); }
    void setMaximumTrackTintColor(const QColor& c) { maxTint_ = c; update(); }
    void setThumbImage_forState(const QImage& img, unsigned state);
    // The drag entry point: moves the thumb to a value as a user would.
    void slideTo(float v);

    void touchBegan(const QPoint& p) override;
    void touchMoved(const QPoint& p) override;
    void touchEnded(const QPoint& p, bool inside) override;
    QSize sizeHint() const override { return {118, 31}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float valueAt(int x) const;
    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    QColor minTint_ = QColor(0, 122, 255), maxTint_ = QColor(183, 183, 183);
    QImage thumb_;
};

// Segments of titles or images; a tap selects one and sends ValueChanged.
class SegmentedControl : public Control {
    Q_OBJECT
public:
    explicit SegmentedControl(const QVariantList& items = {}, QWidget* parent = nullptr);
    int numberOfSegments() const { return int(items_.size()); }
    void insertSegmentWithTitle_atIndex_animated(const QString& t, int index, bool animated);
    void insertSegmentWithImage_atIndex_animated(const QImage& img, int index, bool animated);
    void removeAllSegments();
    QString titleForSegmentAtIndex(int i) const;
    void setTitle_forSegmentAtIndex(const QString& t, int i);
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int i);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool m) { momentary_ = m; }
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c);
    // The tap entry point for one segment. A momentary control selects the segment while
    // its actions run and then none, unless an action selected a segment itself.
    void tapSegment(int i);

    void touchEnded(const QPoint& p, bool inside) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVariantList items_;
    int selected_ = -1;
    unsigned selectionsMade_ = 0;   // counts setSelectedSegmentIndex calls
    bool momentary_ = false;
    QColor tint_ = QColor(0, 122, 255);
};

// Dots for pages; a tap on one side moves one page and sends ValueChanged.
class PageControl : public Control {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);
    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int n);
    int currentPage() const { return current_; }
    void setCurrentPage(int p);
    bool hidesForSinglePage() const { return hidesSingle_; }
    void setHidesForSinglePage(bool h);
    void setPageIndicatorTintColor(const QColor& c) { dot_ = c; update(); }
    void setCurrentPageIndicatorTintColor(const QColor& c) { currentDot_ = c; update(); }

    void touchEnded(const QPoint& p, bool inside) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int pages_ = 0, current_ = 0;
    bool hidesSingle_ = false;
    QColor dot_ = QColor(255, 255, 255, 90), currentDot_ = Qt::white;
};

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

// A turning spinner; it repaints only while animating.
class ActivityIndicatorView : public View {
    Q_OBJECT
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White, QWidget* parent = nullptr);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h) { hidesWhenStopped_ = h; }
    QColor color() const { return color_; }
    void setColor(const QColor& c) { color_ = c; update(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* timer_;
    int phase_ = 0;
    bool hidesWhenStopped_ = true;
    ActivityIndicatorStyle style_;
    QColor color_;
};

// A determinate bar.
class ProgressView : public View {
    Q_OBJECT
public:
    explicit ProgressView(QWidget* parent = nullptr);
    float progress() const { return progress_; }
    void setProgress(float p);
    void setProgressTintColor(const QColor& c) { tint_ = c; update(); }
    void setTrackTintColor(const QColor& c) { track_ = c; update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    float progress_ = 0;
    QColor tint_ = QColor(0, 122, 255), track_ = QColor(183, 183, 183);
};

class TextField;
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField*) { return true; }
    virtual void textFieldDidBeginEditing(TextField*) {}
    virtual void textFieldDidEndEditing(TextField*) {}
    virtual bool textFieldShouldReturn(TextField*) { return true; }
    virtual bool textFieldShouldClear(TextField*) { return true; }
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class ClearButtonMode { Never, WhileEditing, UnlessEditing, Always };

// A one-line text field over QLineEdit.
class TextField : public Control {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& t);          // programmatic: sends nothing
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    bool isSecureTextEntry() const;
    void setSecureTextEntry(bool s);
    void setClearButtonMode(ClearButtonMode m);
    void setBorderStyle(TextBorderStyle s);
    void setTextColor(const QColor& c);
    void setFont(const QFont& f);
    void setTextAlignment(TextAlignment a);
    TextFieldDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    QLineEdit* lineEdit() const { return edit_; }
    // A view at the field's right edge (a reload button); the text and the clear button end
    // before it while it is shown. The field takes it as a child.
    void setRightView(QWidget* v);
    QWidget* rightView() const { return rightView_; }

    // Typing entry points: insert text as typed (EditingChanged) and press Return.
    void insertText(const QString& t);
    void pressReturn();

protected:
    void layoutSubviews() override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* edit_;
    QPointer<QWidget> rightView_;
    WeakRef<TextFieldDelegate> delegate_;
    TextBorderStyle border_ = TextBorderStyle::None;
    bool focusWhenShown_ = false;   // asked for the keyboard before it was on screen
};

class SearchBar;
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar*) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar*) {}
    virtual void searchBarTextDidEndEditing(SearchBar*) {}
    virtual void searchBar_textDidChange(SearchBar*, const QString&) {}
    virtual void searchBarSearchButtonClicked(SearchBar*) {}
    virtual void searchBarCancelButtonClicked(SearchBar*) {}
};

// A search field with an optional Cancel button.
class SearchBar : public View {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& t);
    QString placeholder() const;
    void setPlaceholder(const QString& p);
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton_animated(bool s, bool animated);
    SearchBarDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(SearchBarDelegate* d) { delegate_ = d; }
    TextField* textField() const { return field_; }
    Button* cancelButton() const { return cancel_; }
    void setBarTintColor(const QColor& c) { setBackgroundColor(c); }

    // Entry points: typing, the keyboard's Search key, the Cancel button.
    void typeText(const QString& t);
    void clickSearchButton();
    void clickCancelButton();
    QSize sizeHint() const override { return {320, 44}; }

protected:
    void layoutSubviews() override;

private:
    TextField* field_;
    Button* cancel_;
    bool showsCancel_ = false;
    WeakRef<SearchBarDelegate> delegate_;
};

} // namespace ui
