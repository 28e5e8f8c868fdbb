// MLPPopupMenu is the drop-down menu that slides out from a bar.
#pragma once
#include "platform/ui/TableView.h"

#include <QStringList>
#include <memory>

class MLPPopupMenuDelegate {
public:
    virtual ~MLPPopupMenuDelegate() = default;
    virtual void MLPPopupMenuDidSelected(int index) { Q_UNUSED(index); }
};

// Rows of tinted icons for the drop-down menu.
class MLPPopupMenuDataSource : public QObject, public ui::TableViewDataSource {
    Q_OBJECT
public:
    static MLPPopupMenuDataSource* initWithItems(const QStringList& imageNames);
    QStringList listItems() const { return listItems_; }
    void setListItems(const QStringList& items) { listItems_ = items; }

    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(listItems_.size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;

private:
    QStringList listItems_;
};

namespace ui {
class BarButtonItem;
class TabBar;
}

// A menu table that slides out from behind a bar: upward above a bar at the bottom
// (direction 0) or downward below a bar at the top (any other direction).
class MLPPopupMenu : public ui::TableView, public ui::TableViewDelegate {
    Q_OBJECT
public:
    static MLPPopupMenu* initWithDataSource_andDelegate(ui::TableViewDataSource* dataSource,
                                                        std::shared_ptr<MLPPopupMenuDelegate> delegate);

    // The anchor is the view that was touched.
    void popInWithEvent(QWidget* touchedView);
    void popInBarButtonItem(ui::BarButtonItem* item);
    void popInTabBar_forItemAtIndex(ui::TabBar* tabBar, int index);
    void popInView(QWidget* anchor) { popInView_andPadding(anchor, 0); }
    void popInView_andPadding(QWidget* anchor, int padding);
    void hide();
    // Whether the menu is in a view.
    bool isPopped() const { return parentWidget() != nullptr; }
    int direction() const { return direction_; }
    void setDirection(int d) { direction_ = d; }
    std::shared_ptr<MLPPopupMenuDelegate> mainDelegate() const { return mainDelegate_; }
    void setMainDelegate(std::shared_ptr<MLPPopupMenuDelegate> d) { mainDelegate_ = std::move(d); }

    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;

private:
    MLPPopupMenu() : ui::TableView(ui::TableViewStyle::Plain) {}
    int menuHeight();
    // anchor: the anchor's rectangle in `container`; `below`: the view the menu goes under.
    void popIn(const QRect& anchor, QWidget* container, QWidget* below, int padding, bool anchorIsBar);
    int direction_ = 0;
    std::shared_ptr<MLPPopupMenuDelegate> mainDelegate_;
};
