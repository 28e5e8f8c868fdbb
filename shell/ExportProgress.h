#pragma once
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;
namespace fnd {
class Job;
}
namespace media {
class ExportSession;
}
namespace ui {
class ProgressHUD;
}

// A screen's determinate indicator for its long work: shown with a text at 0%, fed by the
// work's job as its progress arrives, at 100% when hidden. Main thread.
class ExportProgress {
public:
    // Made on `host` the first time.
    void show(QWidget* host, const QString& text);
    void hide();
    void follow(const std::shared_ptr<fnd::Job>& job);
    // An export's job (after it was started).
    void follow(const std::shared_ptr<media::ExportSession>& session);
    ui::ProgressHUD* hud() const { return hud_; }

private:

    QPointer<ui::ProgressHUD> hud_;
};
