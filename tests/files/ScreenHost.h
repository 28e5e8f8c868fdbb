#pragma once
#include "files/FileManagerController.h"
#include "files/LocalFileDataSource.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/WorkPool.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <memory>

namespace filestest {

// A window with a navigation stack, as the "File" row shows the file manager.
struct ScreenHost {
    std::unique_ptr<ui::Window> window;
    ui::NavigationController* nav = nullptr;
    QPointer<FileManagerController> fm;

    explicit ScreenHost(std::unique_ptr<AbstractFileDataSource> store)
    {
        ui::setAnimationsEnabled(false);
        window = std::make_unique<ui::Window>();
        fm = FileManagerController::initWithDataSource(std::move(store));
        nav = ui::NavigationController::initWithRootViewController(fm);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        settle();
    }
    ~ScreenHost()
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window.reset();
        testsupport::settle();
    }

    static std::unique_ptr<AbstractFileDataSource> documents()
    {
        QDir().mkpath(fnd::documentsPath());
        return LocalFileDataSource::initWithRoot_withOnlyDir(fnd::documentsPath(), false);
    }

    // Lets queued calls run and waits for work on the pool (listings, changes) to end and
    // its completions to arrive.
    static void settle()
    {
        testsupport::settleWork();
    }

    // What the screen on top of the stack (or presented over it) is.
    ui::ViewController* top() const { return nav->visibleViewController(); }
    ui::ViewController* presented() const { return nav->rootAncestor()->topPresentedViewController(); }

    static QStringList names(const QVariantList& records)
    {
        QStringList out;
        for (const QVariant& v : records)
            out << v.toMap().value(FileRecord::name).toString();
        return out;
    }
    static int rowOf(const QVariantList& records, const QString& name) { return int(names(records).indexOf(name)); }

    static QString alertMessage()
    {
        ui::AlertView* a = ui::AlertView::topAlert();
        return a ? a->message() : QString();
    }
    static void closeAlerts()
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(a->cancelButtonIndex() >= 0 ? a->cancelButtonIndex() : 0, false);
        settle();
    }
};

} // namespace filestest
