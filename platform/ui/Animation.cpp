/*
 * Runs UI value animations. When animations are off, the duration is not positive or there is no
 * owner, animate() calls step(1.0) and done() at once. Otherwise it starts an eased 0-to-1
 * animation owned by `owner`. A process-wide counter tracks live animations.
 */
#include "platform/ui/Animation.h"

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>

namespace ui {

static bool enabled = true;
static int running = 0;

int runningAnimations() { return running; }

void setAnimationsEnabled(bool e) { enabled = e; }
bool animationsEnabled() { return enabled; }

void animate(QObject* owner, double seconds, std::function<void(double)> step, std::function<void()> done)
{
    if (!enabled || seconds <= 0 || !owner) {
        if (step)
            step(1.0);
        if (done)
            done();
        return;
    }
    auto* a = new QVariantAnimation(owner);
    ++running;
    // Counted down on destruction rather than on finish, so an animation destroyed along with its
    // owner also leaves the count.
    QObject::connect(a, &QObject::destroyed, [] { --running; });
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    // Seconds become whole milliseconds; for example, 0.25 gives 250.
    a->setDuration(int(seconds * 1000));
    a->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(a, &QVariantAnimation::valueChanged, a, [step](const QVariant& v) {
        if (step)
            step(v.toDouble());
    });
    QObject::connect(a, &QVariantAnimation::finished, a, [a, done] {
        a->deleteLater();
        if (done)
            done();
    });
    a->start();
}

} // namespace ui
