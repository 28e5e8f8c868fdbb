/*
 * Shows a paged walkthrough. The data source supplies the page count, each page and optional
 * backgrounds. `current_` holds the page chosen, while `pos_` is the fractional position on screen
 * that an animation moves toward it. `paintEvent` draws the one or two pages that `pos_` overlaps,
 * offset along the direction. The page control, swipes, the wheel and `goNext`/`goPrevious` all
 * turn pages through `goToPage_animated`, which tells the delegate of each change, so `reloadData`
 * has to run whenever the source's count changes.
 */
#include "platform/ui/Walkthrough.h"

#include "platform/ui/Animation.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace ui {

Walkthrough::Walkthrough(QWidget* parent) : View(parent), pageControl_(new PageControl(this)), close_(new Button(ButtonType::Custom, this))
{
    setBackgroundColor(QColor(40, 44, 52));
    // A tap on the page control moves the view, animated, to the page the control now shows.
    pageControl_->addAction([this](Control*) { goToPage_animated(pageControl_->currentPage(), true); }, ValueChanged);
    close_->setTitle_forState(QStringLiteral("✕"), StateNormal);
    close_->setTitleColor_forState(Qt::white, StateNormal);
    close_->addAction([this](Control*) { close(); }, TouchUpInside);
}

void Walkthrough::setDataSource(WalkthroughDataSource* d)
{
    dataSource_ = d;
    reloadData();
}

void Walkthrough::reloadData()
{
    auto* ds = dataSource_.get();
    // With no data source, or a negative count, there are zero pages.
    pages_ = ds ? std::max(0, ds->numberOfPagesInWalkthrough(this)) : 0;
    // Keeps the current page inside the new count, e.g. page 5 with 3 pages becomes 2, and zero
    // pages give 0.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    // The position jumps to the page with no animation.
    pos_ = current_;
    pageControl_->setNumberOfPages(pages_);
    pageControl_->setCurrentPage(current_);
    update();
}

void Walkthrough::showInView_animateDuration(QWidget* view, double seconds)
{
    if (view) {
        setParent(view);
        setGeometry(view->rect());
        setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    }
    show();
    raise();
    QPointer<Walkthrough> self(this);
    // Alpha follows the animation's progress, and the guard skips frames once the view is gone.
    animate(this, seconds, [self](double t) {
        if (self)
            self->setAlpha(t);
    });
}

void Walkthrough::goToPage_animated(int page, bool animated)
{
    if (pages_ == 0)
        return;
    // Out-of-range pages are pinned to the ends, e.g. 7 of 5 pages becomes 4.
    page = std::clamp(page, 0, pages_ - 1);
    const bool changed = page != current_;
    current_ = page;
    pageControl_->setCurrentPage(page);
    // Starting from the shown position lets a turn made mid-animation continue from where the
    // pages are on screen.
    const double from = pos_, to = page;
    QPointer<Walkthrough> self(this);
    animate(this, animated ? 0.3 : 0, [self, from, to](double t) {
        if (self) {
            self->pos_ = from + (to - from) * t;
            self->update();
        }
    });
    // The delegate hears of the change at once, before the animation ends, and only when the page
    // differs.
    if (changed)
        if (auto* d = delegate_.get())
            d->walkthrough_didShowPage(this, page);
}

bool Walkthrough::goNext()
{
    // At the last page nothing turns, so paging does not wrap.
    if (current_ + 1 >= pages_)
        return false;
    goToPage_animated(current_ + 1, true);
    return true;
}

bool Walkthrough::goPrevious()
{
    if (current_ <= 0)
        return false;
    goToPage_animated(current_ - 1, true);
    return true;
}

void Walkthrough::close()
{
    // The view is only hidden, not deleted.
    hide();
    if (auto* d = delegate_.get())
        d->walkthroughDidDismiss(this);
}

void Walkthrough::layoutSubviews()
{
    // Page control is a 30 px strip 10 px above the bottom; the close control is a 36 px square
    // inset 8 px at top right.
    pageControl_->setGeometry(0, height() - 40, width(), 30);
    close_->setGeometry(width() - 44, 8, 36, 36);
    close_->raise();
    pageControl_->raise();
}

void Walkthrough::paintPage(QPainter& p, int index, const QRectF& r, bool withBackground)
{
    auto* ds = dataSource_.get();
    if (!ds || index < 0 || index >= pages_)
        return;
    if (withBackground) {
        QImage bg = ds->walkthrough_backgroundImageForPageAtIndex(this, index);
        if (!bg.isNull())
            drawImage(p, r.toRect(), bg, ContentMode::ScaleAspectFill);
    }
    WalkthroughPage page = ds->walkthrough_pageAtIndex(this, index);
    // Inside the margins, the picture takes the upper three quarters when there is text. For
    // example, an area 400 high gives the image 300 and the text the rest, 8 px lower.
    QRectF area = r.adjusted(20, 50, -20, -60);
    const bool hasText = !page.title.isEmpty() || !page.description.isEmpty();
    QRectF imgArea = hasText ? area.adjusted(0, 0, 0, -area.height() / 4) : area;
    drawImage(p, imgArea.toRect(), page.image, ContentMode::ScaleAspectFit);
    if (hasText) {
        QRectF text(area.x(), imgArea.bottom() + 8, area.width(), area.bottom() - imgArea.bottom() - 8);
        QFont f = font();
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, page.title);
        f.setPixelSize(14);
        f.setBold(false);
        p.setFont(f);
        // The description starts 30 px below the title's top and wraps.
        p.drawText(text.adjusted(0, 30, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, page.description);
    }
}

void Walkthrough::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackground(p);
    const bool horizontal = direction_ == WalkthroughDirection::Horizontal;
    const double extent = horizontal ? width() : height();
    // Draws pages `first` and `first + 1`. For example, at `pos_` 1.4 they are pages 1 and 2,
    // offset by -0.4 and 0.6 of the extent. At exactly 1.0, page 2's offset equals the extent and
    // it is skipped.
    const int first = int(std::floor(pos_));
    if (fixedBackground_ && dataSource_.get()) {
        // A fixed background comes from the page nearest `pos_`, drawn once under both pages, so
        // `paintPage` then skips its own.
        QImage bg = dataSource_->walkthrough_backgroundImageForPageAtIndex(this, std::clamp(int(std::lround(pos_)), 0, std::max(0, pages_ - 1)));
        drawImage(p, rect(), bg, ContentMode::ScaleAspectFill);
    }
    for (int i = first; i <= first + 1; ++i) {
        double off = (i - pos_) * extent;
        if (std::abs(off) >= extent)
            continue;
        QRectF r = horizontal ? QRectF(off, 0, width(), height()) : QRectF(0, off, width(), height());
        paintPage(p, i, r, !fixedBackground_);
    }
}

void Walkthrough::mousePressEvent(QMouseEvent* e)
{
    press_ = e->position().toPoint();
    e->accept();
}

void Walkthrough::mouseReleaseEvent(QMouseEvent* e)
{
    // A drag over 40 px along the direction turns the page: toward negative (left or up) goes
    // next. Nothing moves during the drag itself.
    QPoint d = e->position().toPoint() - press_;
    int delta = direction_ == WalkthroughDirection::Horizontal ? d.x() : d.y();
    if (delta < -40)
        goNext();
    else if (delta > 40)
        goPrevious();
}

void Walkthrough::wheelEvent(QWheelEvent* e)
{
    QPoint d = e->angleDelta();
    // The dominant axis counts; 120 units turn one page, wheel down going next, and smaller steps
    // accumulate.
    wheelAccum_ += std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    if (wheelAccum_ <= -120) {
        wheelAccum_ = 0;
        goNext();
    } else if (wheelAccum_ >= 120) {
        wheelAccum_ = 0;
        goPrevious();
    }
    e->accept();
}

} // namespace ui
