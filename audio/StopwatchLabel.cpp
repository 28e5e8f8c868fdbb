/*
 * Keeps a stopwatch as a base time plus a running stretch, so elapsed() is base_ + (now − since_)
 * only while counting. start, pause, setStopWatchTime and setClock each fold or restart that
 * stretch before changing state, then rewrite the label. The 33 ms timer runs only while counting.
 * The label is the QObject parent, and label_ is a guarded pointer, so a refresh after the label
 * is gone writes nothing.
 */
#include "audio/StopwatchLabel.h"

#include "platform/ui/View.h"

#include <QTimer>

#include <chrono>

#include <cmath>

StopwatchLabel* StopwatchLabel::initWithLabel(ui::Label* label)
{
    return new StopwatchLabel(label);
}

StopwatchLabel::StopwatchLabel(ui::Label* label)
    : QObject(label), label_(label), tick_(new QTimer(this)), now_([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      })
{
    // Often enough for the milliseconds to look alive, rarely enough to cost nothing.
    tick_->setInterval(33);
    connect(tick_, &QTimer::timeout, this, &StopwatchLabel::refresh);
    refresh();
}

void StopwatchLabel::setStopWatchTime(double seconds)
{
    // Negative times are clamped to 0. While counting, the stretch restarts from now, so the new
    // base is not added to time already run.
    base_ = std::max(0.0, seconds);
    if (counting_)
        since_ = now_();
    refresh();
}

void StopwatchLabel::setTimeFormat(const QString& format)
{
    format_ = format;
    refresh();
}

void StopwatchLabel::start()
{
    if (counting_)
        return;
    counting_ = true;
    since_ = now_();
    tick_->start();
    refresh();
}

void StopwatchLabel::pause()
{
    if (!counting_)
        return;
    // Folds the running stretch into base_ while counting_ is still true, because elapsed() only
    // adds it then.
    base_ = elapsed();
    counting_ = false;
    tick_->stop();
    refresh();
}

double StopwatchLabel::elapsed() const
{
    return base_ + (counting_ ? now_() - since_ : 0.0);
}

void StopwatchLabel::setClock(std::function<double()> now)
{
    // Folds the time run so far with the old clock before the swap, so readings from two different
    // clocks are never subtracted.
    base_ = elapsed();
    now_ = std::move(now);
    since_ = now_();
    refresh();
}

QString StopwatchLabel::text() const { return format(elapsed(), format_); }

QString StopwatchLabel::format(double seconds, const QString& fmt)
{
    const qint64 ms = qint64(std::floor(std::max(0.0, seconds) * 1000));
    const bool hours = fmt.contains(QLatin1String("HH"));
    QString out = fmt;
    // For example, 3725.4567 s gives ms 3725456, so "HH:mm:ss" becomes "01:02:05". Without HH,
    // "mm:ss" keeps all 62 minutes and gives "62:05".
    const qint64 totalMinutes = ms / 60000;
    out.replace(QLatin1String("HH"), QString::number(ms / 3600000).rightJustified(2, '0'));
    out.replace(QLatin1String("mm"), QString::number(hours ? totalMinutes % 60 : totalMinutes).rightJustified(2, '0'));
    out.replace(QLatin1String("ss"), QString::number((ms / 1000) % 60).rightJustified(2, '0'));
    out.replace(QLatin1String("SSS"), QString::number(ms % 1000).rightJustified(3, '0'));
    return out;
}

void StopwatchLabel::refresh()
{
    if (label_)
        label_->setText(text());
}
