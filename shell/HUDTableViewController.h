#pragma once
#include "platform/foundation/Job.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantList>

// The base of the list screens: a white root view, one grouped table above the tab
// bar, the rows in arrTable (counted by the base; their type is the subclass's), a
// progress indicator that can be shown, relabelled and hidden, and a one-button alert.
class HUDTableViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
    Q_OBJECT
public:
    // Room kept below the last row, so the end of the list can scroll clear of the tab bar.
    static constexpr int kBottomMargin = 100;

    explicit HUDTableViewController(QObject* parent = nullptr);

    const QVariantList& arrTable() const { return arrTable_; }
    QVariantList& mutableArrTable() { return arrTable_; }
    void setArrTable(const QVariantList& rows) { arrTable_ = rows; }
    ui::TableView* tableView() const { return tableView_; }
    void setTableView(ui::TableView* t) { tableView_ = t; }
    ui::ProgressHUD* hud() const { return hud_; }
    void setHud(ui::ProgressHUD* h) { hud_ = h; }
    quint64 currentProcess() const { return currentProcess_; }
    void setCurrentProcess(quint64 n) { currentProcess_ = n; }

    void loadView() override;

    int tableView_numberOfRowsInSection(ui::TableView* tableView, int section) override;
    // The base has no rows of its own to show: a blank cell.
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;
    double tableView_heightForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;
    QWidget* tableView_viewForFooterInSection(ui::TableView* tableView, int section) override;

    // An alert titled "Alert" with the text and one "OK" button.
    void showMessage(const QString& text);
    // Shows the progress indicator (a spinner in a 300 by 300 square centred on the
    // screen); while one shows, it is reused.
    void displayHUD();
    void dismissHUD();
    // True while the progress indicator stands for work under way.
    bool isShowingHUD() const { return hud_ && !hud_->isFinished(); }
    void changeTextHUD(const QString& text);

private:
    QVariantList arrTable_;
    ui::TableView* tableView_ = nullptr;
    QPointer<ui::ProgressHUD> hud_;
    quint64 currentProcess_ = 0;
};

// Shows a job's progress in the screen's indicator: a bar once the job knows its total
// (the indicator the screen shows at the time; nothing once the screen is gone).
// Main thread.
void showJobProgress(const std::shared_ptr<fnd::Job>& job, HUDTableViewController* screen);
