#include <QApplication>
#include <QMainWindow>

#include "Container.h"
#include "Device.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelbox");
    fnd::Device::setTablet(app.arguments().contains("--tablet"));
    fnd::ensureContainer();
    QMainWindow w;
    w.resize(fnd::Device::screenSize().toSize());
    w.show();
    return app.exec();
}
