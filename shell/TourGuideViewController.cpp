/*
 * Shows the help pages in a horizontal walkthrough and serves as its data source and delegate.
 * loadView builds the root view, the walkthrough and the navigation buttons. The walkthrough then
 * asks for each page's picture, which is rendered from an SVG resource at the walkthrough's size
 * and pixel ratio and cached until either changes. The previous and next buttons move the
 * walkthrough, and Done, the walkthrough's own dismissal and Escape lead to close. close dismisses
 * only once and then tells the delegate through a weak reference.
 */
#include "shell/TourGuideViewController.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"

#include <QPainter>
#include <QSvgRenderer>

QString TourGuideViewController::pageImageName(int index)
{
    // Index 3 gives ".../help-03": the 0 is literal text, not padding.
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
    // The root starts at the screen's size; the flexible mask lets it follow its container
    // afterwards.
    root->resize(fnd::Device::screenSize().toSize());
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->setBackgroundColor(Qt::white);
    setView(root);

    walkthrough_ = new ui::Walkthrough;
    // The walkthrough fills the root view, and its size is what the page pictures are drawn for.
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

QImage TourGuideViewController::pageImage(int index, const QSizeF& points, qreal scale)
{
    const QString svg = fnd::resourcePath(pageImageName(index) + QStringLiteral(".svg"));
    QSvgRenderer renderer(svg);
    // Falls back to the plain resource image when no SVG path is found, the file cannot be parsed,
    // or the requested size or scale is unusable.
    if (svg.isEmpty() || !renderer.isValid() || points.isEmpty() || scale <= 0)
        return fnd::resourceImage(pageImageName(index));
    // Keeps the drawing's aspect ratio: a 300x600 drawing for a 375x667 page fits at 333.5x667
    // points, and scale 2 makes that 667x1334 pixels.
    const QSizeF fit = QSizeF(renderer.defaultSize()).scaled(points, Qt::KeepAspectRatio);
    const QSize pixels = (fit * scale).toSize();
    // Rounding can leave zero pixels for a very thin fit, and the resource image is used instead.
    if (pixels.isEmpty())
        return fnd::resourceImage(pageImageName(index));
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // With this ratio the image paints at its point size, one picture pixel per device pixel.
    img.setDevicePixelRatio(scale);
    return img;
}

ui::WalkthroughPage TourGuideViewController::walkthrough_pageAtIndex(ui::Walkthrough* walkthrough, int index)
{
    // Drawn for the page the walkthrough shows: a picture made at its own small size
    // would be enlarged, and blurred, on a tablet.
    const QSizeF points = walkthrough && !walkthrough->size().isEmpty() ? QSizeF(walkthrough->size())
                                                                         : fnd::Device::screenSize();
    const qreal scale = walkthrough ? walkthrough->devicePixelRatioF() : fnd::Device::screenScale();
    // A change of page size or pixel ratio drops every cached picture, so each is redrawn for the
    // new values and none is shown rescaled.
    if (points != picturesSize_ || scale != picturesScale_) {
        pictures_.clear();
        picturesSize_ = points;
        picturesScale_ = scale;
    }
    auto it = pictures_.find(index);
    if (it == pictures_.end())
        it = pictures_.insert(index, pageImage(index, points, scale));
    // Only the picture is given; the page's two text fields are empty.
    return {QString(), *it, QString()};
}

QImage TourGuideViewController::walkthrough_backgroundImageForPageAtIndex(ui::Walkthrough*, int)
{
    return fnd::resourceImage(backgroundImageName());
}

void TourGuideViewController::goNextPage(QObject*)
{
    // The view is asked for before walkthrough_ is used, because loadView is what creates it.
    view();
    walkthrough_->goNext();
}

void TourGuideViewController::goPreviousPage(QObject*)
{
    view();
    walkthrough_->goPrevious();
}

// Done only closes the guide; what comes next is left to the delegate.
void TourGuideViewController::start(QObject*) { close(); }

void TourGuideViewController::close()
{
    // Done, the close control and Escape may all come before the pages are gone: once.
    if (closing_)
        return;
    closing_ = true;
    // The weak reference is copied into the completion, so a delegate destroyed before it runs is
    // skipped rather than called.
    ui::WeakRef<TourGuideViewControllerDelegate> d = delegate_;
    // Unanimated, so the delegate can present the next screen at once; told when the pages
    // are gone, which waits for them to be in place when they were still sliding in.
    dismissViewControllerAnimated_completion(false, [d] {
        if (auto* del = d.get())
            del->dismissTourGuideViewController();
    });
}
