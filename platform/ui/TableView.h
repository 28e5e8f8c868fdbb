#pragma once
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

namespace ui {

class TableView;

enum class TableViewStyle { Plain, Grouped };
enum class SeparatorStyle { None, SingleLine };
enum class ScrollPosition { None, Top, Middle, Bottom };
enum class RowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };

// Heights answered as kAutomaticDimension take the table's own value.
constexpr double kAutomaticDimension = -1;

// The table's rows. Optional operations have bodies giving the "not answered" value;
// a row can be swiped or edited only when tableView_canEditRowAtIndexPath answers true,
// and moved only when tableView_canMoveRowAtIndexPath does.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int tableView_numberOfRowsInSection(TableView* tableView, int section) = 0;
    virtual TableViewCell* tableView_cellForRowAtIndexPath(TableView* tableView, const IndexPath& indexPath) = 0;
    virtual int numberOfSectionsInTableView(TableView*) { return 1; }
    virtual QString tableView_titleForHeaderInSection(TableView*, int) { return {}; }
    virtual QString tableView_titleForFooterInSection(TableView*, int) { return {}; }
    virtual bool tableView_canEditRowAtIndexPath(TableView*, const IndexPath&) { return false; }
    virtual bool tableView_canMoveRowAtIndexPath(TableView*, const IndexPath&) { return false; }
    virtual void tableView_commitEditingStyle_forRowAtIndexPath(TableView*, EditingStyle, const IndexPath&) {}
    virtual void tableView_moveRowAtIndexPath_toIndexPath(TableView*, const IndexPath&, const IndexPath&) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual double tableView_heightForRowAtIndexPath(TableView*, const IndexPath&) { return kAutomaticDimension; }
    virtual double tableView_heightForHeaderInSection(TableView*, int) { return kAutomaticDimension; }
    virtual double tableView_heightForFooterInSection(TableView*, int) { return kAutomaticDimension; }
    // Views for headers and footers belong to the table once returned: it deletes them
    // at the next reload, so answer a new view each time (as UIKit code does).
    virtual QWidget* tableView_viewForHeaderInSection(TableView*, int) { return nullptr; }
    virtual QWidget* tableView_viewForFooterInSection(TableView*, int) { return nullptr; }
    virtual std::optional<IndexPath> tableView_willSelectRowAtIndexPath(TableView*, const IndexPath& ip) { return ip; }
    virtual void tableView_didSelectRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual void tableView_didDeselectRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual bool tableView_shouldHighlightRowAtIndexPath(TableView*, const IndexPath&) { return true; }
    virtual void tableView_willDisplayCell_forRowAtIndexPath(TableView*, TableViewCell*, const IndexPath&) {}
    virtual void tableView_accessoryButtonTappedForRowWithIndexPath(TableView*, const IndexPath&) {}
    virtual EditingStyle tableView_editingStyleForRowAtIndexPath(TableView*, const IndexPath&) { return EditingStyle::Delete; }
    virtual QString tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(TableView*, const IndexPath&)
    {
        return QStringLiteral("Delete");
    }
    // Buttons revealed by a swipe; none answered means the single Delete button.
    virtual QList<TableViewRowAction> tableView_editActionsForRowAtIndexPath(TableView*, const IndexPath&) { return {}; }
    // Entries of the row's context menu (a right click); none means no menu.
    virtual QList<TableViewRowAction> tableView_contextMenuActionsForRowAtIndexPath(TableView*, const IndexPath&) { return {}; }
};

// A list of rows in sections, plain or grouped. Only the rows in sight are realised:
// cells leave for a reuse pool as they scroll away and the data source gets them back
// through dequeueReusableCellWithIdentifier, so a list of any length costs the same.
class TableView : public ScrollView {
    Q_OBJECT
public:
    explicit TableView(TableViewStyle style = TableViewStyle::Plain, QWidget* parent = nullptr);
    static TableView* initWithFrame_style(const QRect& frame, TableViewStyle style);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    TableViewDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(TableViewDataSource* ds);
    TableViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(TableViewDelegate* d);

    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int h);
    int sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(int h) { headerHeight_ = h; }
    int sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(int h) { footerHeight_ = h; }
    SeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(SeparatorStyle s);
    QColor separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const QColor& c) { separatorColor_ = c; }
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& e) { separatorInset_ = e; }
    QWidget* tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(QWidget* v);
    QWidget* tableFooterView() const { return tableFooter_; }
    void setTableFooterView(QWidget* v);

    // Cell reuse.
    using CellFactory = std::function<TableViewCell*(const QString& reuseIdentifier)>;
    void registerClass_forCellReuseIdentifier(CellFactory factory, const QString& identifier);
    TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
    TableViewCell* dequeueReusableCellWithIdentifier_forIndexPath(const QString& identifier, const IndexPath& ip);

    // Data.
    void reloadData();
    void reloadRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>& rows, RowAnimation a);
    void reloadSections_withRowAnimation(const QList<int>& sections, RowAnimation a);
    void insertRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>& rows, RowAnimation a);
    void deleteRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>& rows, RowAnimation a);
    void insertSections_withRowAnimation(const QList<int>& sections, RowAnimation a);
    void deleteSections_withRowAnimation(const QList<int>& sections, RowAnimation a);
    void moveRowAtIndexPath_toIndexPath(const IndexPath& from, const IndexPath& to);
    void beginUpdates() {}
    void endUpdates() { reloadKeepingState(); }
    int numberOfSections() const { return int(sections_.size()); }
    int numberOfRowsInSection(int s) const;

    // Geometry and realised rows.
    TableViewCell* cellForRowAtIndexPath(const IndexPath& ip) const;
    QList<TableViewCell*> visibleCells() const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    IndexPath indexPathForCell(const TableViewCell* cell) const;
    IndexPath indexPathForRowAtPoint(const QPoint& contentPoint) const;
    QRect rectForRowAtIndexPath(const IndexPath& ip) const;
    QRect rectForHeaderInSection(int s) const;
    QRect rectForFooterInSection(int s) const;
    QWidget* headerViewForSection(int s) const;
    QWidget* footerViewForSection(int s) const;
    void scrollToRowAtIndexPath_atScrollPosition_animated(const IndexPath& ip, ScrollPosition pos, bool animated);
    int reusePoolSize(const QString& identifier) const;

    // Selection.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool a);
    bool allowsSelectionDuringEditing() const { return allowsSelectionEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionEditing_ = a; }
    bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool a);
    // Multi-select without editing marks selected rows with a check mark (default on).
    bool showsCheckmarksForMultipleSelection() const { return checkmarks_; }
    void setShowsCheckmarksForMultipleSelection(bool s) { checkmarks_ = s; refreshCells(); }
    IndexPath indexPathForSelectedRow() const;
    QList<IndexPath> indexPathsForSelectedRows() const;
    void selectRowAtIndexPath_animated_scrollPosition(const IndexPath& ip, bool animated, ScrollPosition pos);
    void deselectRowAtIndexPath_animated(const IndexPath& ip, bool animated);

    // Editing.
    bool isEditing() const { return editing_; }
    void setEditing(bool e) { setEditing_animated(e, false); }
    void setEditing_animated(bool editing, bool animated);

    // User entry points: what a click, a swipe, a drag of the reorder handle and a right
    // click on a row do.
    void tapRowAtIndexPath(const IndexPath& ip);
    bool swipeRowAtIndexPath(const IndexPath& ip);
    IndexPath swipedRow() const { return swiped_; }
    QStringList swipedRowActionTitles() const;
    void tapSwipedRowActionAtIndex(int i);
    void hideSwipedRow();
    bool moveRowFromUser(const IndexPath& from, const IndexPath& to);
    QList<TableViewRowAction> contextMenuActionsForRowAtIndexPath(const IndexPath& ip);
    void triggerContextMenuActionAtIndex(const IndexPath& ip, int i);
    // A right click: the row becomes the one selected row (not in multiple selection) and
    // its menu opens.
    void showContextMenuForRowAtIndexPath(const IndexPath& ip, const QPoint& globalPos);
    void tapAccessoryButtonForRowWithIndexPath(const IndexPath& ip);

    // For cells.
    bool canHighlight(TableViewCell* cell);
    void accessoryTappedInCell(TableViewCell* cell);

protected:
    void contentOffsetChanged() override;
    void layoutSubviews() override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Section {
        int rows = 0;
        int y = 0;              // top of the header
        int headerH = 0, footerH = 0;
        std::vector<int> rowY;  // top of each row; rowY[rows] is the footer's top
        QString headerTitle, footerTitle;
    };
    void computeLayout();
    void updateVisible();
    void enqueue(TableViewCell* cell);
    void configureCell(TableViewCell* cell, const IndexPath& ip);
    void clearSectionViews();
    void reloadKeepingState();
    bool isValidRow(const IndexPath& ip) const;
    void refreshCells();
    QWidget* sectionView(int s, bool header);
    void select(const IndexPath& ip, bool notify);
    void deselect(const IndexPath& ip, bool notify);
    bool multiActive() const { return editing_ ? allowsMultipleEditing_ : allowsMultiple_; }

    TableViewStyle style_;
    WeakRef<TableViewDataSource> dataSource_;
    WeakRef<TableViewDelegate> delegate_;
    int rowHeight_ = 44, headerHeight_ = -1, footerHeight_ = -1;
    SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
    QColor separatorColor_ = QColor(200, 199, 204);
    EdgeInsets separatorInset_{0, 15, 0, 0};
    QPointer<QWidget> tableHeader_, tableFooter_;
    std::vector<Section> sections_;
    QHash<IndexPath, TableViewCell*> cells_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QHash<QString, CellFactory> factories_;
    QHash<int, QPointer<QWidget>> headers_, footers_;
    QList<QPointer<QWidget>> sectionViewsOwned_;
    QList<IndexPath> selected_;
    bool allowsSelection_ = true, allowsMultiple_ = false, allowsSelectionEditing_ = false, allowsMultipleEditing_ = false;
    bool checkmarks_ = true;
    bool editing_ = false;
    bool loaded_ = false;
    bool updating_ = false;
    IndexPath swiped_;
    QList<TableViewRowAction> swipedActions_;
};

} // namespace ui
