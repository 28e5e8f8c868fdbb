#include "shell/TourGuideViewController.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"

QString TourGuideViewController::pageImageName(int index)
{
    return QStringLiteral("screen-help.bundle/help-0%1").arg(index);
}

QString TourGuideViewController::backgroundImageName()
{
    return fnd::Device::isTablet() ? QStringLiteral("screen-help.bundle/bg-pad.jpg") : QStringLiteral("screen-help.bundle/bg.jpg");
}

void TourGuideViewController::loadView()
{
    setTitle(QStringLiteral("Help"));
    auto* root = new ui::View;
    root->resize(fnd::Device::screenSize().toSize());
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->setBackgroundColor(Qt::white);
    setView(root);

    walkthrough_ = new ui::Walkthrough;
    walkthrough_->setGeometry(root->bounds());
    walkthrough_->setDataSource(this);
    walkthrough_->setBackgroundFixed(false);
    walkthrough_->setDirection(ui::WalkthroughDirection::Horizontal);
    walkthrough_->showInView_animateDuration(root, 0.3);
    walkthrough_->setDelegate(this);

    auto* previous = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("screen-help.bundle/previous")), ui::BarButtonItemStyle::Done, this,
        [this](ui::BarButtonItem* s) { goPreviousPage(s); });
    auto* next = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("screen-help.bundle/next")), ui::BarButtonItemStyle::Done, this,
        [this](ui::BarButtonItem* s) { goNextPage(s); });
    navigationItem()->setLeftBarButtonItems({previous, next});
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem* s) { start(s); }));
}

ui::WalkthroughPage TourGuideViewController::walkthrough_pageAtIndex(ui::Walkthrough*, int index)
{
    return {QString(), fnd::resourceImage(pageImageName(index)), QString()};
}

QImage TourGuideViewController::walkthrough_backgroundImageForPageAtIndex(ui::Walkthrough*, int)
{
    return fnd::resourceImage(backgroundImageName());
}

void TourGuideViewController::goNextPage(QObject*)
{
    view();
    walkthrough_->goNext();
}

void TourGuideViewController::goPreviousPage(QObject*)
{
    view();
    walkthrough_->goPrevious();
}

void TourGuideViewController::start(QObject*) { close(); }

void TourGuideViewController::close()
{
    QPointer<TourGuideViewController> self(this);
    ui::WeakRef<TourGuideViewControllerDelegate> d = delegate_;
    // Unanimated, so the delegate can present the next screen at once.
    dismissViewControllerAnimated_completion(false);
    if (auto* del = d.get())
        del->dismissTourGuideViewController();
}
