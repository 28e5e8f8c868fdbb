/*
 * Keeps one progress indicator per screen. show makes it once and resets it to 0%, follow wires a
 * job's progress into it, and hide takes it to 100% before fading it out, keeping it for the next
 * show.
 */
#include "shell/ExportProgress.h"

#include "platform/foundation/Job.h"
#include "platform/media/ExportSession.h"
#include "platform/ui/ProgressHUD.h"

void ExportProgress::show(QWidget* host, const QString& text)
{
    // Made only on the first call; later calls reuse it on the host it was first made on.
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

void ExportProgress::follow(const std::shared_ptr<fnd::Job>& job)
{
    if (!job || !hud_)
        return;
    QPointer<ui::ProgressHUD> hud = hud_;
    job->onProgress(hud_, [hud](const fnd::JobProgress& p) {
        hud->setProgress(float(p.fraction()));
        // Whole percents only: a fraction of 0.456 shows "46%".
        hud->setDetailsLabelText(QStringLiteral("%1%").arg(p.fraction() * 100, 0, 'f', 0));
    });
}

void ExportProgress::follow(const std::shared_ptr<media::ExportSession>& session)
{
    if (session)
        follow(session->job());
}
