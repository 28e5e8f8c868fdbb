/*
 * Builds the base list screen: a white root view sized to the screen and a grouped table that
 * resizes with it. The base answers the table with one blank 60-point row per arrTable entry. The
 * progress indicator lives in hud_ as a guarded pointer. displayHUD makes it, changeTextHUD
 * relabels it and dismissHUD hides it. showJobProgress feeds it from a job.
 */
#include "shell/HUDTableViewController.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Localization.h"

HUDTableViewController::HUDTableViewController(QObject* parent) : ui::ViewController(parent) {}

void HUDTableViewController::loadView()
{
    auto* root = new ui::View;
    // Starts at the full screen size; the autoresizing mask then lets it follow whatever room it
    // is given.
    root->resize(fnd::Device::screenSize().toSize());
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->setBackgroundColor(Qt::white);
    setView(root);

    auto* table = new ui::TableView(ui::TableViewStyle::Grouped, root);
    table->setGeometry(0, 0, root->width(), root->height());
    table->setDataSource(this);
    table->setDelegate(this);
    table->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    table->setSeparatorInset({0, 0, 0, 0});
    table->setAutoresizesSubviews(true);
    // The root view is fitted between the bars later; the table takes the whole change.
    table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // A fixed room below the rows, set once (not grown at every footer request).
    table->setContentInset({0, 0, kBottomMargin, 0});
    table->show();
    tableView_ = table;
}

int HUDTableViewController::tableView_numberOfRowsInSection(ui::TableView*, int) { return int(arrTable_.size()); }

ui::TableViewCell* HUDTableViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath&)
{
    // One shared identifier, so any blank cell that scrolls off is reused rather than a new one
    // made.
    static const QString kBlank = QStringLiteral("HUDTableViewController.blank");
    ui::TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(kBlank);
    return cell ? cell : new ui::TableViewCell(ui::CellStyle::Default, kBlank);
}

double HUDTableViewController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) { return 60; }

QWidget* HUDTableViewController::tableView_viewForFooterInSection(ui::TableView* tableView, int section)
{
    auto* v = new ui::View;
    QRect r = view()->frame();
    // The footer takes what the rows leave of the view. A 600-point view with 4 rows gives a
    // 400-point footer; with 13 rows the difference is negative and is clamped to 0.
    r.setHeight(std::max(0, r.height() - 50 * tableView->numberOfRowsInSection(section)));
    v->setGeometry(r);
    return v;
}

void HUDTableViewController::showMessage(const QString& text)
{
    ui::AlertView* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Alert")), text, nullptr, QString(), {fnd::L(QStringLiteral("OK"))});
    alert->show();
}

void HUDTableViewController::displayHUD()
{
    // A finished indicator is replaced; one still running is reused.
    if (hud_ && !hud_->isFinished())
        return;
    ui::View* root = view();
    hud_ = ui::ProgressHUD::showHUDAddedTo_animated(root, true);
    // For a 320 by 480 view, rect().center() is (159, 239), and the one-point nudge gives (160,
    // 240). The square then starts at (10, 90).
    const QPoint c = root->rect().center() + QPoint(1, 1);
    hud_->setFrame(QRect(c.x() - 150, c.y() - 150, 300, 300));
}

void HUDTableViewController::dismissHUD()
{
    // Hides any indicator on the root view, then clears the pointer so isShowingHUD turns false
    // and the next displayHUD makes a new one.
    ui::ProgressHUD::hideHUDForView_animated(view(), true);
    hud_ = nullptr;
}

void HUDTableViewController::changeTextHUD(const QString& text)
{
    if (hud_)
        hud_->setLabelText(text);
}

void showJobProgress(const std::shared_ptr<fnd::Job>& job, HUDTableViewController* screen)
{
    if (!job || !screen)
        return;
    // The guard lets updates that arrive after the screen is deleted do nothing.
    QPointer<HUDTableViewController> self(screen);
    job->onProgress(screen, [self](const fnd::JobProgress& p) {
        // While the job's total is unknown, the indicator is left as displayHUD made it. hud() is
        // read at each update, so an indicator shown later is fed as well.
        if (!self || !self->hud() || p.total <= 0)
            return;
        self->hud()->setMode(ui::HUDMode::Determinate);
        self->hud()->setProgress(float(p.fraction()));
    });
}
