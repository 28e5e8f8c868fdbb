/*
 * Keeps the emulated device's settings in file statics, each read and written under one mutex; the
 * defaults are the phone profile at scale 2.
 */
#include "platform/foundation/Device.h"

#include <atomic>
#include <mutex>

namespace fnd {

static std::mutex m;
static bool tablet = false;
static QSizeF size(375, 667);
static qreal scale = 2.0;

bool Device::isTablet()
{
    std::lock_guard lk(m);
    return tablet;
}

void Device::setTablet(bool t)
{
    std::lock_guard lk(m);
    tablet = t;
    // This overwrites any size given to setScreenSize, so a custom size must be set after the
    // profile.
    size = t ? QSizeF(768, 1024) : QSizeF(375, 667);
}

QSizeF Device::screenSize()
{
    std::lock_guard lk(m);
    return size;
}

void Device::setScreenSize(const QSizeF& s)
{
    std::lock_guard lk(m);
    size = s;
}

qreal Device::screenScale()
{
    std::lock_guard lk(m);
    return scale;
}

void Device::setScreenScale(qreal s)
{
    std::lock_guard lk(m);
    scale = s;
}

} // namespace fnd
