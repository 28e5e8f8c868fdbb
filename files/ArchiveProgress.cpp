/*
 * Turns a job's byte counts into whole percents and forwards each changed percent to the screen's
 * HUD on the main queue.
 */
#include "files/ArchiveProgress.h"

#include "platform/foundation/Queues.h"
#include "shell/HUDTableViewController.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <memory>

void showArchiveProgress(ArchiveDataSource& job, HUDTableViewController* screen)
{
    QPointer<HUDTableViewController> self(screen);
    auto last = std::make_shared<std::atomic<int>>(-1);
    job.setProgress([self, last](qint64 done, qint64 total) {
        if (total <= 0)
            return;
        const int percent = int(std::clamp<qint64>(done * 100 / total, 0, 100));
        // exchange stores the new percent and returns the old one, so calls giving 4, 4, 5 post
        // only two updates.
        if (last->exchange(percent) == percent)
            return;
        fnd::mainAsync([self, percent] {
            if (!self || !self->hud())
                return;
            self->hud()->setMode(ui::HUDMode::Determinate);
            self->hud()->setProgress(float(percent) / 100.f);
        });
    });
}
