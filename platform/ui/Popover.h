#pragma once
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

namespace ui {

enum PopoverArrowDirection : unsigned { ArrowUp = 1, ArrowDown = 2, ArrowLeft = 4, ArrowRight = 8, ArrowAny = 15 };

class Popover;
class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(Popover*) { return true; }
    virtual void popoverControllerDidDismissPopover(Popover*) {}
};

// A controller shown in a panel pointing at a bar button or a rectangle. A click
// outside the panel, or Escape, dismisses it (and tells the delegate); dismissing from
// code does not. Shown from a bar button, it leaves that bar usable, as the platform
// does: a click on the bar closes the popover and reaches the bar's button as well.
// When the screen it was shown from goes (another tab is chosen, a screen covers it), the
// popover goes with it, as dismissed from code.
class Popover : public QObject {
    Q_OBJECT
public:
    explicit Popover(ViewController* content, QObject* parent = nullptr);
    static Popover* initWithContentViewController(ViewController* vc) { return new Popover(vc); }
    ~Popover() override;

    ViewController* contentViewController() const { return content_; }
    QSize popoverContentSize() const { return size_; }
    void setPopoverContentSize_animated(const QSize& s, bool animated);
    PopoverControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PopoverControllerDelegate* d) { delegate_ = d; }

    void presentPopoverFromBarButtonItem_permittedArrowDirections_animated(BarButtonItem* item, unsigned dirs, bool animated);
    void presentPopoverFromRect_inView_permittedArrowDirections_animated(const QRect& r, QWidget* view, unsigned dirs,
                                                                          bool animated);
    void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return visible_; }
    // The click-outside entry point.
    void tapOutside();
    // The panel's rectangle in its window.
    QRect panelFrame() const;
    unsigned arrowDirection() const { return arrow_; }

private:
    void present(const QRect& anchorInWindow, QWidget* window, unsigned dirs);
    bool eventFilter(QObject* o, QEvent* e) override;
    QPointer<ViewController> content_;
    QPointer<QWidget> bar_;   // the bar of the button it was shown from
    QPointer<QWidget> presenter_;   // the bar, button or view it was shown from
    QPointer<QWidget> focusBefore_;
    QSize size_;
    WeakRef<PopoverControllerDelegate> delegate_;
    QPointer<View> overlay_;
    QPointer<View> panel_;
    bool visible_ = false;
    unsigned arrow_ = ArrowUp;
};

class ModalPanel;
class ModalPanelDelegate {
public:
    virtual ~ModalPanelDelegate() = default;
    virtual bool shouldCloseModalPanel(ModalPanel*) { return true; }
    virtual void didCloseModalPanel(ModalPanel*) {}
};

// A panel over a dimmed view with a round close button at its corner; screens put
// their content in contentView().
class ModalPanel : public View {
    Q_OBJECT
public:
    explicit ModalPanel(QWidget* parent = nullptr);
    View* contentView() const { return content_; }
    EdgeInsets margin() const { return margin_; }
    void setMargin(const EdgeInsets& m);
    ModalPanelDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ModalPanelDelegate* d) { delegate_ = d; }
    void setCloseHandler(std::function<void()> f) { onClose_ = std::move(f); }
    Button* closeButton() const { return close_; }

    void showInView_animated(QWidget* view, bool animated);
    // Closes the panel (the close button's entry point asks the delegate first).
    void tapClose();
    void dismissAnimated(bool animated);
    bool isShowing() const { return showing_; }

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;

private:
    View* content_;
    Button* close_;
    EdgeInsets margin_{40, 20, 40, 20};
    WeakRef<ModalPanelDelegate> delegate_;
    std::function<void()> onClose_;
    bool showing_ = false;
};

} // namespace ui
