#include "shell/ExportProgress.h"

#include "platform/foundation/Queues.h"
#include "platform/media/ExportSession.h"
#include "platform/ui/ProgressHUD.h"

void ExportProgress::show(QWidget* host, const QString& text)
{
    if (!hud_) {
        hud_ = ui::ProgressHUD::initWithView(host);
        hud_->setMode(ui::HUDMode::Determinate);
    }
    hud_->setLabelText(text);
    hud_->setProgress(0);
    hud_->setDetailsLabelText(QStringLiteral("0%"));
    hud_->raise();
    hud_->showAnimated(true);
}

void ExportProgress::hide()
{
    if (!hud_)
        return;
    hud_->setProgress(1);
    hud_->setDetailsLabelText(QStringLiteral("100%"));
    hud_->hideAnimated(true);
}

void ExportProgress::follow(const std::shared_ptr<media::ExportSession>& session)
{
    std::weak_ptr<media::ExportSession> weak = session;
    QPointer<ui::ProgressHUD> hud = hud_;
    fnd::mainAfter(500, [hud, weak] { poll(hud, weak); });
}

void ExportProgress::poll(const QPointer<ui::ProgressHUD>& hud, const std::weak_ptr<media::ExportSession>& weak)
{
    const auto session = weak.lock();
    if (!session || !hud)
        return;
    const auto status = session->status();
    // A session not started yet at a poll is polled again, so the bar does not stay at 0
    // for the whole export.
    if (status != media::ExportSession::Status::Waiting && status != media::ExportSession::Status::Unknown) {
        if (status != media::ExportSession::Status::Exporting)
            return;
        hud->setProgress(session->progress());
        hud->setDetailsLabelText(QStringLiteral("%1%").arg(double(session->progress()) * 100, 0, 'f', 0));
    }
    fnd::mainAfter(500, [hud, weak] { poll(hud, weak); });
}
