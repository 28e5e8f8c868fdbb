#pragma once
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

namespace ui {

class ViewController;

// The program's window: a fixed logical size from the device profile (its minimum: every
// screen lays out for it, and a request to make the window smaller is refused), a root
// controller, and above it presented screens and overlays (alerts, banners,
// popovers). Minimising or hiding the key window sends the application to the
// background; restoring brings it back.
class Window : public View {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    ViewController* rootViewController() const { return root_; }
    void setRootViewController(ViewController* vc);
    void makeKeyAndVisible();
    static Window* keyWindow();
    static Window* windowFor(const QWidget* w);
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c) { tint_ = c; }

    // Overlay layers (alerts, action sheets, banners, popovers) stay above presented
    // screens: they mark themselves with registerOverlay and are raised after each
    // presentation.
    static void registerOverlay(QWidget* w);
    // Hands the keyboard back from an overlay that took it to what had it before, or to
    // nothing, rather than to whichever control follows the overlay in the focus chain.
    static void restoreFocus(QWidget* before, QWidget* overlay);
    void raiseOverlays();
    // Escape is for what lies on the root itself (a screen laid over it, as the player is):
    // nothing is presented over the root, and no alert or sheet, which take it first, shows.
    bool escapeIsForRoot() const;

protected:
    void layoutSubviews() override;
    // Escape that no control, alert or sheet took closes the presented screen on top.
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QPointer<ViewController> root_;
    QColor tint_ = QColor(0, 122, 255);
};

} // namespace ui
