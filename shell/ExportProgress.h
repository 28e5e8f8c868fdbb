#pragma once
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;
namespace media {
class ExportSession;
}
namespace ui {
class ProgressHUD;
}

// A screen's determinate indicator for its exports: shown with a text at 0%, fed from a
// session every 0.5 s while it waits to start or runs, at 100% when hidden. Main thread.
class ExportProgress {
public:
    // Made on `host` the first time.
    void show(QWidget* host, const QString& text);
    void hide();
    void follow(const std::shared_ptr<media::ExportSession>& session);
    ui::ProgressHUD* hud() const { return hud_; }

private:
    static void poll(const QPointer<ui::ProgressHUD>& hud, const std::weak_ptr<media::ExportSession>& session);

    QPointer<ui::ProgressHUD> hud_;
};
