/*
 * Shows banners one at a time from a program-wide queue of guarded pointers. The first banner
 * queued starts at once. start() attaches it to its host, slides it down and schedules dismiss()
 * after its duration. dismiss() slides it up, and finish() deletes it and starts the next. The
 * destructor and next() drop entries of banners that were destroyed early.
 */
#include "platform/ui/Banner.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace ui {

static QList<QPointer<Banner>>& bannerQueue()
{
    // Entries turn null when their banner is deleted, so the readers below skip or prune nulls.
    static QList<QPointer<Banner>> q;
    return q;
}

Banner* Banner::showInView_title_subtitle_style_duration(QWidget* view, const QString& title, const QString& subtitle,
                                                         const BannerStyle& style, double seconds,
                                                         std::function<void()> onTap)
{
    auto* b = new Banner;
    b->host_ = view;
    b->title_ = title;
    b->subtitle_ = subtitle;
    b->style_ = style;
    b->duration_ = seconds;
    b->onTap_ = std::move(onTap);
    b->hide();
    bannerQueue() << b;
    // Only a banner arriving in an empty queue starts here; the others start from next() when the
    // one ahead finishes.
    if (bannerQueue().size() == 1)
        b->start();
    return b;
}

Banner::~Banner()
{
    // Gone with its view while showing or waiting: the queue goes on without it.
    auto& q = bannerQueue();
    const bool wasFirst = !q.isEmpty() && q.first() == this;
    q.removeAll(QPointer<Banner>(this));
    q.removeAll(QPointer<Banner>());
    // Destroyed while on screen, it lets the next banner start on a later event-loop pass, outside
    // this destructor. Entries of other dead banners are dropped as well.
    if (wasFirst && showing_)
        QTimer::singleShot(0, qApp, &Banner::next);
}

Banner* Banner::current()
{
    auto& q = bannerQueue();
    // A dead first entry not yet pruned gives null here.
    return q.isEmpty() ? nullptr : q.first().data();
}

QList<Banner*> Banner::queue()
{
    QList<Banner*> out;
    for (auto& b : bannerQueue())
        if (b)
            out << b.data();
    return out;
}

void Banner::next()
{
    auto& q = bannerQueue();
    // Skips dead banners at the head so the first live one starts.
    while (!q.isEmpty() && !q.first())
        q.removeFirst();
    if (!q.isEmpty())
        q.first()->start();
}

void Banner::start()
{
    // Set before the slide so that a dismiss() during the drop animates out instead of deleting at
    // once.
    showing_ = true;
    QFont f = font();
    f.setPixelSize(15);
    f.setBold(true);
    setFont(f);
    if (host_) {
        setParent(host_);
        // Starts one height above the top edge; the step moves it to y = -60 * (1 - t), e.g. -30
        // at t = 0.5.
        setGeometry(0, -kHeight, host_->width(), kHeight);
        Window::registerOverlay(this);
        show();
        raise();
    }
    if (style_.movingLines) {
        lines_ = new QTimer(this);
        lines_->setInterval(40);
        connect(lines_, &QTimer::timeout, this, [this] {
            // The offset cycles through 0 to 19, matching the 20-pixel line spacing in paintEvent,
            // so the stripes seem to slide without a jump.
            lineOffset_ = (lineOffset_ + 1) % 20;
            update();
        });
        lines_->start();
    }
    QPointer<Banner> self(this);
    animate(this, 0.25, [self](double t) {
        if (self) {
            self->drop_ = t;
            self->move(0, int(-kHeight * (1 - t)));
        }
    }, [self] {
        // A duration of 2.5 gives a 2500 ms timer; with the banner as its context, the timer goes
        // away if the banner dies first.
        if (self)
            QTimer::singleShot(int(self->duration_ * 1000), self, [self] {
                if (self)
                    self->dismiss();
            });
    });
}

void Banner::dismiss()
{
    // A second dismiss() during the lift-out is ignored.
    if (leaving_)
        return;
    if (!showing_) {
        // A waiting banner leaves the queue without showing.
        bannerQueue().removeAll(QPointer<Banner>(this));
        deleteLater();
        return;
    }
    leaving_ = true;
    QPointer<Banner> self(this);
    animate(this, 0.25, [self](double t) {
        if (self)
            self->move(0, int(-kHeight * t));
    }, [self] {
        if (self)
            self->finish();
    });
}

void Banner::finish()
{
    // leaving_ stays true so that dismiss() calls before the deferred deletion do nothing.
    showing_ = false;
    leaving_ = true;
    hide();
    bannerQueue().removeAll(QPointer<Banner>(this));
    deleteLater();
    next();
}

void Banner::tap()
{
    if (onTap_)
        onTap_();
}

// Accepting the press makes the release come to this banner.
void Banner::mousePressEvent(QMouseEvent* e) { e->accept(); }

void Banner::mouseReleaseEvent(QMouseEvent* e)
{
    // Only a release inside the banner counts as a tap, so dragging off cancels it.
    if (rect().contains(e->position().toPoint()))
        tap();
}

void Banner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, style_.gradientTop);
    g.setColorAt(1, style_.gradientBottom);
    p.fillRect(rect(), g);
    if (style_.movingLines) {
        p.save();
        p.setClipRect(rect());
        p.setPen(QPen(QColor(255, 255, 255, 28), 6));
        // Slanted lines start left of the widget by its height plus one spacing, so they also
        // cover the left edge; at height 60 and offset 0, x starts at -80.
        for (int x = -height() - 20 + lineOffset_; x < width() + 20; x += 20)
            p.drawLine(QPointF(x, height()), QPointF(x + height(), 0));
        p.restore();
    }
    p.fillRect(QRect(0, 0, width(), 1), style_.edgeLine);
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 60));
    p.setPen(style_.textColor);
    QFontMetrics fm(font());
    // A lone title is centred vertically; with a subtitle, the title sits at the top and the
    // subtitle wraps below it in 13 px regular type.
    if (subtitle_.isEmpty()) {
        p.setFont(font());
        p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(title_, Qt::ElideRight, width() - 24));
    } else {
        p.setFont(font());
        p.drawText(QRect(12, 10, width() - 24, fm.height()), Qt::AlignLeft, fm.elidedText(title_, Qt::ElideRight, width() - 24));
        QFont sf = font();
        sf.setBold(false);
        sf.setPixelSize(13);
        p.setFont(sf);
        p.drawText(QRect(12, 12 + fm.height(), width() - 24, height() - fm.height() - 14), Qt::AlignLeft | Qt::TextWordWrap, subtitle_);
    }
}

} // namespace ui
