#pragma once
#include <QSizeF>
#include <QString>

// The emulated device: a phone (logical window 375x667, the default) or a tablet
// (768x1024, --tablet). "Main screen" sizes are the logical window's.
namespace fnd {

class Device {
public:
    static bool isTablet();
    static void setTablet(bool tablet);     // also resets the screen size to the profile's
    static QSizeF screenSize();             // current logical window size in points
    static void setScreenSize(const QSizeF& size);
    static qreal screenScale();             // device pixels per point
    static void setScreenScale(qreal scale);
    static QString systemVersion() { return QStringLiteral("8.0"); }
};

} // namespace fnd
