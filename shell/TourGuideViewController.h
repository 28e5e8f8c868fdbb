#pragma once
#include "platform/ui/ViewController.h"
#include "platform/ui/Walkthrough.h"
#include "platform/ui/WeakRef.h"

#include <QHash>
#include <QImage>
#include <QSizeF>

class TourGuideViewControllerDelegate {
public:
    virtual ~TourGuideViewControllerDelegate() = default;
    virtual void dismissTourGuideViewController() {}
};

// Eight help pictures, one page at a time, before the screenshot picker. Presented
// inside a navigation controller; "Done" or the walkthrough's close control dismiss it
// without animation and tell the delegate.
class TourGuideViewController : public ui::ViewController, public ui::WalkthroughDataSource, public ui::WalkthroughDelegate {
    Q_OBJECT
public:
    static constexpr int kPages = 8;
    explicit TourGuideViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}

    TourGuideViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(TourGuideViewControllerDelegate* d) { delegate_ = d; }
    ui::Walkthrough* walkthrough() const { return walkthrough_; }

    void loadView() override;
    void goNextPage(QObject* sender);
    void goPreviousPage(QObject* sender);
    void start(QObject* sender);

    int numberOfPagesInWalkthrough(ui::Walkthrough*) override { return kPages; }
    ui::WalkthroughPage walkthrough_pageAtIndex(ui::Walkthrough*, int index) override;
    QImage walkthrough_backgroundImageForPageAtIndex(ui::Walkthrough*, int index) override;
    void walkthroughDidDismiss(ui::Walkthrough*) override { close(); }
    bool dismissWithEscape() override
    {
        close();
        return true;
    }

    // The page picture's and the background's resource names.
    static QString pageImageName(int index);
    static QString backgroundImageName();
    // A page's picture drawn for a page of `points` at `scale` device pixels per point, so
    // that it is never enlarged on screen (a drawn picture is rendered at that size).
    static QImage pageImage(int index, const QSizeF& points, qreal scale);

private:
    void close();
    ui::Walkthrough* walkthrough_ = nullptr;
    // Pictures drawn for the current page size (paints ask for them at every frame).
    QHash<int, QImage> pictures_;
    QSizeF picturesSize_;
    qreal picturesScale_ = 0;
    ui::WeakRef<TourGuideViewControllerDelegate> delegate_;
    bool closing_ = false;
};
