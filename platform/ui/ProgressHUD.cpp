/*
 * Draws a busy or progress indicator as a child widget that covers its parent view (or a frame of
 * its own), painting a rounded box with a spinner, pie, ring, bar, custom widget or text alone,
 * and accepting the mouse presses and releases over its frame. The static helpers look only at the
 * view's direct children that have not begun hiding, and the hide helpers pass over any indicator
 * with outstanding holds. A Hold counts one claim in holds_, and the release that brings it to
 * zero hides the indicator. Showing fades opacity_ in through animate; hiding fades it out, then
 * done() stops the spin timer, hides the widget, schedules deletion when asked to and runs the
 * completion block.
 */
#include "platform/ui/ProgressHUD.h"

#include "platform/foundation/Job.h"
#include "platform/ui/Animation.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace ui {

// The timer ticks every 80 ms and steps phase_ through 12 spokes. The filter on the parent view
// lets eventFilter follow its resizes. The indicator stays hidden until showAnimated.
ProgressHUD::ProgressHUD(QWidget* view) : View(view), spin_(new QTimer(this))
{
    setProperty("ui_hud", true);
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 12;
        // Only the box is repainted on each tick, not the whole covering frame.
        update(boxRect());
    });
    QFont f = font();
    f.setPixelSize(16);
    f.setBold(true);
    setFont(f);
    if (view) {
        setGeometry(view->rect());
        view->installEventFilter(this);
    }
    hide();
}

ProgressHUD* ProgressHUD::showHUDAddedTo_animated(QWidget* view, bool animated)
{
    auto* hud = new ProgressHUD(view);
    // With remove-on-hide set, the indicator deletes itself once its hide finishes.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->showAnimated(animated);
    return hud;
}

QList<ProgressHUD*> ProgressHUD::allHUDsForView(QWidget* view)
{
    QList<ProgressHUD*> out;
    if (!view)
        return out;
    // Only direct children count, in the parent's child order, and those already fading out
    // (finished_) are left out, so HUDForView returns the last live one.
    for (QObject* o : view->children())
        if (auto* h = qobject_cast<ProgressHUD*>(o); h && !h->finished_)
            out << h;
    return out;
}

ProgressHUD* ProgressHUD::HUDForView(QWidget* view)
{
    QList<ProgressHUD*> all = allHUDsForView(view);
    return all.isEmpty() ? nullptr : all.last();
}

bool ProgressHUD::hideHUDForView_animated(QWidget* view, bool animated)
{
    QList<ProgressHUD*> all = allHUDsForView(view);
    // Walks from the back and hides the first indicator without holds. It returns false when there
    // are none or every live one is held.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if ((*it)->holds_ > 0)
            continue;
        (*it)->setRemoveFromSuperViewOnHide(true);
        (*it)->hideAnimated(animated);
        return true;
    }
    return false;
}

int ProgressHUD::hideAllHUDsForView_animated(QWidget* view, bool animated)
{
    int hidden = 0;
    for (ProgressHUD* h : allHUDsForView(view)) {
        if (h->holds_ > 0)
            continue;
        h->setRemoveFromSuperViewOnHide(true);
        h->hideAnimated(animated);
        ++hidden;
    }
    return hidden;
}

ProgressHUD::Hold ProgressHUD::holdForView(QWidget* view)
{
    // A null view gives an empty Hold, whose release does nothing.
    if (!view)
        return Hold();
    ProgressHUD* held = nullptr;
    // Only an indicator that is already held is shared, the last such one. A plain indicator shown
    // by other code is never taken over, so its own hide call still works. When none is held, a
    // new animated one is shown.
    for (ProgressHUD* h : allHUDsForView(view))
        if (h->holds_ > 0)
            held = h;
    if (!held)
        held = showHUDAddedTo_animated(view, true);
    // The count rises after showing, and hideAnimated refuses while it is above zero, so the hide
    // helpers cannot take it down under this claim.
    ++held->holds_;
    return Hold(held);
}

ProgressHUD::Hold& ProgressHUD::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // The old claim is released before the other's is taken, so each claim is counted down
        // exactly once.
        release();
        hud_ = std::exchange(other.hud_, nullptr);
    }
    return *this;
}

void ProgressHUD::Hold::release()
{
    // Clearing hud_ first makes a second release do nothing. A deleted indicator leaves the
    // QPointer null.
    ProgressHUD* hud = std::exchange(hud_, nullptr);
    if (!hud || hud->holds_ <= 0)
        return;
    // With two holds the count goes 2 → 1 on the first release, which does nothing more, then 1 →
    // 0 on the second, which fades the indicator out and deletes it.
    if (--hud->holds_ == 0) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hideAnimated(true);
    }
}

void ProgressHUD::setFrame(const QRect& r)
{
    // From here on, the parent's resizes no longer change the geometry.
    follows_ = false;
    setGeometry(r);
}

void ProgressHUD::setOffset(const QPoint& o)
{
    offset_ = o;
    update();
}

bool ProgressHUD::eventFilter(QObject* o, QEvent* e)
{
    // Only the parent's resizes count, and only while no explicit frame has been set.
    if (o == parent() && e->type() == QEvent::Resize && follows_)
        setGeometry(parentWidget()->rect());
    return View::eventFilter(o, e);
}

void ProgressHUD::showAnimated(bool animated)
{
    // Clearing finished_ makes the lookups see the indicator again and lets a later hideAnimated
    // run.
    finished_ = false;
    show();
    raise();
    if (mode_ == HUDMode::Indeterminate)
        spin_->start();
    // An animated show fades from 0 to 1 over 0.3 s. Otherwise it runs with a zero duration at
    // full opacity.
    opacity_ = animated ? 0.0 : 1.0;
    // The QPointer makes a step that lands after deletion do nothing.
    QPointer<ProgressHUD> self(this);
    animate(this, animated ? 0.3 : 0, [self](double t) {
        if (self) {
            self->opacity_ = t;
            self->update();
        }
    });
}

void ProgressHUD::hideAnimated(bool animated)
{
    // A held spinner goes with its last hold only.
    if (finished_ || holds_ > 0)
        return;
    // Set before the fade, so repeated hides are ignored and the lookups already treat the
    // indicator as gone.
    finished_ = true;
    QPointer<ProgressHUD> self(this);
    // Fading from the current opacity avoids a jump. A hide during a fade-in at 0.6 is at 0.3
    // halfway through.
    const double from = opacity_;
    animate(this, animated ? 0.3 : 0, [self, from](double t) {
        if (self) {
            self->opacity_ = from * (1 - t);
            self->update();
        }
    }, [self] {
        if (self)
            self->done();
    });
}

void ProgressHUD::hideAnimated_afterDelay(bool animated, double seconds)
{
    QPointer<ProgressHUD> self(this);
    // Seconds become whole milliseconds (1.5 → 1500). The holds check applies when the timer
    // fires, not now.
    QTimer::singleShot(int(seconds * 1000), this, [self, animated] {
        if (self)
            self->hideAnimated(animated);
    });
}

void ProgressHUD::done()
{
    spin_->stop();
    hide();
    // The block is moved out first, so it runs at most once. deleteLater only schedules the
    // deletion, so the call after it still runs on a live object.
    auto c = std::move(completion_);
    completion_ = nullptr;
    if (removeOnHide_)
        deleteLater();
    if (c)
        c();
}

void ProgressHUD::setMode(HUDMode m)
{
    mode_ = m;
    // The spinner animates only in Indeterminate mode while shown and not hiding. Any other case
    // stops it.
    if (m == HUDMode::Indeterminate && isVisible() && !finished_)
        spin_->start();
    else
        spin_->stop();
    // The custom widget is visible only in CustomView mode.
    if (custom_)
        custom_->setVisible(m == HUDMode::CustomView);
    update();
}

void ProgressHUD::setLabelText(const QString& t)
{
    label_ = t;
    update();
}

void ProgressHUD::setDetailsLabelText(const QString& t)
{
    details_ = t;
    update();
}

void ProgressHUD::setProgress(float p)
{
    // Out-of-range input is pinned: 1.4 becomes 1, and -0.2 becomes 0.
    progress_ = std::clamp(p, 0.0f, 1.0f);
    update();
}

void ProgressHUD::setProgressWithPercent(float fraction)
{
    setProgress(fraction);
    setDetailsLabelText(percentText(progress_));
}

QString ProgressHUD::percentText(float fraction)
{
    // Clamped and printed with no decimals: 0.4 gives "40%", and 2 gives "100%".
    return QStringLiteral("%1%").arg(double(std::clamp(fraction, 0.0f, 1.0f)) * 100, 0, 'f', 0);
}

void ProgressHUD::showProgressWithLabel(const QString& label)
{
    // The mode is set before showing, so showAnimated does not start the spin timer.
    setMode(HUDMode::Determinate);
    setLabelText(label);
    setProgressWithPercent(0);
    showAnimated(true);
}

void ProgressHUD::hideProgressAtEnd()
{
    // The bar reaches 100% even if the indicator is held, though the hide is then refused.
    setProgressWithPercent(1);
    hideAnimated(true);
}

void ProgressHUD::follow(const std::shared_ptr<fnd::Job>& job)
{
    if (!job)
        return;
    job->onProgress(this, [this](const fnd::JobProgress& p) {
        // Reports with no total are skipped, so the bar does not move on an undefined fraction.
        if (p.total > 0)
            setProgressWithPercent(float(p.fraction()));
    });
}

void ProgressHUD::setCustomView(QWidget* v)
{
    // The previous custom widget is deleted later, unless the same widget is passed in again.
    if (custom_ && custom_ != v)
        custom_->deleteLater();
    custom_ = v;
    if (v) {
        v->setParent(this);
        v->setVisible(mode_ == HUDMode::CustomView);
    }
    update();
}

// Sizes the box around its content. The indicator is 37×37, the bar 120×10, a custom widget its
// own size, and text mode starts empty. The label adds one line, with width capped at maxW.
// Details wrap within maxW. Items are separated by 4 px, and 20 px of padding goes on each side.
// Except for text and bar modes, the box is made square, at least 100. For example, a spinner with
// no text gives 77×77, which grows to 100×100. A 150 px label gives w = 190, so the box is a 190
// square. The box is centred, then shifted by offset_.
QRect ProgressHUD::boxRect() const
{
    QFont df = font();
    df.setPixelSize(12);
    df.setBold(false);
    QFontMetrics lf(font()), dfm(df);
    const int maxW = std::max(0, width() - 40);
    int w = mode_ == HUDMode::Text ? 0 : 37;
    if (mode_ == HUDMode::DeterminateHorizontalBar)
        w = 120;
    if (mode_ == HUDMode::CustomView && custom_)
        w = custom_->width();
    int h = mode_ == HUDMode::Text ? 0 : (mode_ == HUDMode::DeterminateHorizontalBar ? 10 : (mode_ == HUDMode::CustomView && custom_ ? custom_->height() : 37));
    if (!label_.isEmpty()) {
        w = std::max(w, std::min(maxW, lf.horizontalAdvance(label_)));
        h += (h ? 4 : 0) + lf.height();
    }
    if (!details_.isEmpty()) {
        QRect r = dfm.boundingRect(QRect(0, 0, maxW, 1000), Qt::TextWordWrap | Qt::AlignCenter, details_);
        w = std::max(w, r.width());
        h += (h ? 4 : 0) + r.height();
    }
    w += 40;
    h += 40;
    const int side = std::max(w, h);
    if (mode_ != HUDMode::Text && mode_ != HUDMode::DeterminateHorizontalBar)
        w = h = std::max(side, 100);
    return QRect((width() - w) / 2, (height() - h) / 2, w, h).translated(offset_);
}

// Accepting the presses and releases keeps clicks from reaching widgets beneath the frame.
void ProgressHUD::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ProgressHUD::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

void ProgressHUD::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    if (dim_)
        p.fillRect(rect(), QColor(0, 0, 0, 80));
    const QRect box = boxRect();
    p.setPen(Qt::NoPen);
    p.setBrush(boxColor_);
    p.drawRoundedRect(box, 10, 10);
    // Content starts 20 px into the box. c is the centre of the 37 px indicator (20 + 18.5).
    int y = box.y() + 20;
    const QPointF c(box.center().x(), y + 18.5);
    switch (mode_) {
    case HUDMode::Indeterminate: {
        QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap);
        for (int i = 0; i < 12; ++i) {
            QColor col = Qt::white;
            // The spoke at phase_ gets alpha 0.15 and the spoke just before it gets 1.0, with a
            // linear ramp between. Each tick moves the bright spoke on by 30°.
            col.setAlphaF(0.15 + 0.85 * (((i - phase_ + 12) % 12) / 11.0));
            pen.setColor(col);
            p.setPen(pen);
            p.save();
            p.translate(c);
            p.rotate(i * 30);
            p.drawLine(QPointF(0, -9), QPointF(0, -17));
            p.restore();
        }
        y += 37;
        break;
    }
    case HUDMode::Determinate: {
        QRectF r(c.x() - 18, c.y() - 18, 36, 36);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Qt angles are in sixteenths of a degree. The pie starts at twelve o'clock, and a
        // negative span runs clockwise, so a progress of 0.25 gives -1440, a quarter turn.
        p.drawPie(r.adjusted(3, 3, -3, -3), 90 * 16, -int(progress_ * 360 * 16));
        y += 37;
        break;
    }
    case HUDMode::AnnularDeterminate: {
        QRectF r(c.x() - 17, c.y() - 17, 34, 34);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 50), 4));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r, 90 * 16, -int(progress_ * 360 * 16));
        y += 37;
        break;
    }
    case HUDMode::DeterminateHorizontalBar: {
        QRectF r(box.center().x() - 60, y, 120, 10);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The fill sits 2 px inside the outline, and its width is (120 - 4) × progress, so 0.5
        // gives 58 px.
        p.drawRoundedRect(QRectF(r.x() + 2, r.y() + 2, (r.width() - 4) * progress_, r.height() - 4), 3, 3);
        y += 10;
        break;
    }
    case HUDMode::CustomView:
        if (custom_) {
            // The custom widget is placed during painting, below the top padding.
            custom_->move(box.center().x() - custom_->width() / 2, y);
            y += custom_->height();
        }
        break;
    case HUDMode::Text: break;
    }
    p.setPen(Qt::white);
    if (!label_.isEmpty()) {
        // Matches the 4 px gap that boxRect reserves after an indicator.
        y += mode_ == HUDMode::Text ? 0 : 4;
        p.setFont(font());
        QFontMetrics fm(font());
        // The label stays on one line and is elided at the right when too wide.
        p.drawText(QRect(box.x() + 10, y, box.width() - 20, fm.height()), Qt::AlignCenter,
                   fm.elidedText(label_, Qt::ElideRight, box.width() - 20));
        y += fm.height();
    }
    if (!details_.isEmpty()) {
        QFont df = font();
        df.setPixelSize(12);
        df.setBold(false);
        p.setFont(df);
        y += 4;
        // The details wrap within what remains of the box below the label.
        p.drawText(QRect(box.x() + 10, y, box.width() - 20, box.bottom() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, details_);
    }
}

} // namespace ui
