/*
 * Answers device questions from fnd::Device's tablet flag, screen height and version text. Both
 * phone tests rule out tablets first.
 */
#include "shell/DeviceDetector.h"

#include "platform/foundation/Device.h"

#include <QRegularExpression>

bool DeviceDetector::isIpad() { return fnd::Device::isTablet(); }

bool DeviceDetector::isIphone5()
{
    if (fnd::Device::isTablet())
        return false;
    return fnd::Device::screenSize().height() > 480.0;
}

bool DeviceDetector::isIphone4() { return !isIphone5() && !isIpad(); }

float DeviceDetector::systemVersion()
{
    // Digits with at most one fraction part, after leading spaces: " 9 beta" gives 9, and text
    // with no leading digits gives 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*(\\d+(\\.\\d+)?)"));
    auto m = leading.match(fnd::Device::systemVersion());
    return m.hasMatch() ? m.captured(1).toFloat() : 0.0f;
}
