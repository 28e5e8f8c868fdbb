/*
 * Lists rows in sections over a ScrollView and creates cell widgets only for rows in sight.
 * computeLayout() asks the data source and delegate for counts, titles and heights, stores each
 * section's top, header and footer heights and row tops in sections_, and sets the content size.
 * updateVisible() runs on offset changes and layout; it pools cells that leave sight before asking
 * the data source for arriving rows, so dequeueReusableCellWithIdentifier() can hand them back.
 * Selection, the swiped row and editing live in the table; configureCell() pushes them into a cell
 * and refreshCells() does so for every realised cell. Structural edits rebuild everything through
 * reloadData() or reloadKeepingState().
 */
#include "platform/ui/TableView.h"

#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace ui {

namespace {
// The default header and footer of a titled section.
class SectionTitleView : public View {
public:
    // Grouped headers are uppercased at 13 px in grey with no background of their own; plain ones
    // are 15 px bold on a light band. Footer text wraps to any number of lines, and the view
    // ignores the mouse so clicks reach what lies beneath it.
    SectionTitleView(const QString& text, bool grouped, bool footer)
    {
        auto* l = new Label(this);
        l->setText(grouped && !footer ? text.toUpper() : text);
        QFont f = l->font();
        f.setPixelSize(grouped ? 13 : 15);
        f.setBold(!grouped);
        l->setFont(f);
        l->setTextColor(grouped ? QColor(109, 109, 114) : QColor(60, 60, 60));
        l->setNumberOfLines(footer ? 0 : 1);
        label = l;
        if (!grouped)
            setBackgroundColor(QColor(247, 247, 247));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Reads the member footer, not the constructor argument, so sectionView() sets it after
    // construction; footers start 4 px down and headers keep 6 px free below the text.
    void layoutSubviews() override { label->setGeometry(15, footer ? 4 : 0, width() - 30, height() - (footer ? 4 : 6)); }
    Label* label;
    bool footer = false;
};
} // namespace

TableView::TableView(TableViewStyle style, QWidget* parent) : ScrollView(parent), style_(style)
{
    setBackgroundColor(style == TableViewStyle::Grouped ? QColor(239, 239, 244) : QColor(Qt::white));
    setShowsHorizontalScrollIndicator(false);
}

TableView* TableView::initWithFrame_style(const QRect& frame, TableViewStyle style)
{
    auto* t = new TableView(style);
    t->setGeometry(frame);
    return t;
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource* ds)
{
    dataSource_ = ds;
    loaded_ = false;
    // The reload waits for the event loop, so setting the data source and the delegate together
    // reloads once; if layoutSubviews() reloads first, loaded_ is true and this does nothing.
    QTimer::singleShot(0, this, [this] {
        if (!loaded_)
            reloadData();
    });
}

void TableView::setDelegate(TableViewDelegate* d)
{
    delegate_ = d;
    // The same object also receives the scroll callbacks.
    ScrollView::setDelegate(d);
    loaded_ = false;
    QTimer::singleShot(0, this, [this] {
        if (!loaded_)
            reloadData();
    });
}

void TableView::setRowHeight(int h)
{
    rowHeight_ = h;
    // Before the first load, the pending reload picks up the new height.
    if (loaded_)
        reloadKeepingState();
}

void TableView::setSeparatorStyle(SeparatorStyle s)
{
    separatorStyle_ = s;
    refreshCells();
}

void TableView::setTableHeaderView(QWidget* v)
{
    // Setting the same view again keeps it; a different previous view is deleted later.
    if (tableHeader_ && tableHeader_ != v)
        tableHeader_->deleteLater();
    tableHeader_ = v;
    if (v) {
        v->setParent(contentView());
        v->show();
    }
    if (loaded_)
        reloadKeepingState();
}

void TableView::setTableFooterView(QWidget* v)
{
    if (tableFooter_ && tableFooter_ != v)
        tableFooter_->deleteLater();
    tableFooter_ = v;
    if (v) {
        v->setParent(contentView());
        v->show();
    }
    if (loaded_)
        reloadKeepingState();
}

void TableView::registerClass_forCellReuseIdentifier(CellFactory factory, const QString& identifier)
{
    factories_[identifier] = std::move(factory);
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier(const QString& identifier)
{
    // Pooled cells come back last in, first out. A registered factory runs only when that
    // identifier's pool is empty, and an empty factory counts as unregistered.
    auto it = pool_.find(identifier);
    if (it != pool_.end() && !it->isEmpty()) {
        TableViewCell* c = it->takeLast();
        c->prepareForReuse();
        return c;
    }
    auto f = factories_.find(identifier);
    if (f != factories_.end() && *f)
        return (*f)(identifier);
    return nullptr;
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier_forIndexPath(const QString& identifier, const IndexPath&)
{
    TableViewCell* c = dequeueReusableCellWithIdentifier(identifier);
    // Never returns null: with no pooled cell or factory it builds a default cell carrying the
    // identifier, so that cell can enter the pool later.
    if (!c)
        c = new TableViewCell(CellStyle::Default, identifier);
    return c;
}

int TableView::reusePoolSize(const QString& identifier) const { return int(pool_.value(identifier).size()); }

int TableView::numberOfRowsInSection(int s) const
{
    return s >= 0 && s < int(sections_.size()) ? sections_[s].rows : 0;
}

bool TableView::isValidRow(const IndexPath& ip) const
{
    return ip.section >= 0 && ip.section < int(sections_.size()) && ip.row >= 0 && ip.row < sections_[ip.section].rows;
}

void TableView::computeLayout()
{
    sections_.clear();
    TableViewDataSource* ds = dataSource_.get();
    TableViewDelegate* d = delegate_.get();
    const bool grouped = style_ == TableViewStyle::Grouped;
    int y = tableHeader_ ? tableHeader_->height() : 0;
    const int n = ds ? std::max(0, ds->numberOfSectionsInTableView(this)) : 0;
    sections_.resize(n);
    for (int s = 0; s < n; ++s) {
        Section& sec = sections_[s];
        sec.rows = std::max(0, ds->tableView_numberOfRowsInSection(this, s));
        sec.headerTitle = ds->tableView_titleForHeaderInSection(this, s);
        sec.footerTitle = ds->tableView_titleForFooterInSection(this, s);
        double hh = d ? d->tableView_heightForHeaderInSection(this, s) : kAutomaticDimension;
        // A negative height means automatic. Grouped headers default to 35 px for an untitled
        // first section, 17 px for later untitled ones and 45 px with a title; plain headers get
        // 22 px with a title, else 0. A non-negative headerHeight_ overrides these.
        if (hh < 0)
            hh = headerHeight_ >= 0 ? headerHeight_
                 : grouped ? (sec.headerTitle.isEmpty() ? (s == 0 ? 35 : 17) : 45)
                           : (sec.headerTitle.isEmpty() ? 0 : 22);
        double fh = d ? d->tableView_heightForFooterInSection(this, s) : kAutomaticDimension;
        // Grouped footers default to 40 px with a title and 17 px without; plain ones get 22 px or
        // 0, unless footerHeight_ is non-negative.
        if (fh < 0)
            fh = footerHeight_ >= 0 ? footerHeight_ : grouped ? (sec.footerTitle.isEmpty() ? 17 : 40) : (sec.footerTitle.isEmpty() ? 0 : 22);
        sec.headerH = int(std::lround(hh));
        sec.footerH = int(std::lround(fh));
        sec.y = y;
        y += sec.headerH;
        // rowY holds rows + 1 tops, the last being the end of the rows and the footer's top. Plain
        // style, no delegate, rowHeight_ 44, one titled section with two rows: y 0, headerH 22,
        // rowY {22, 66, 110}, footerH 0, content height 110.
        sec.rowY.resize(size_t(sec.rows) + 1);
        for (int r = 0; r < sec.rows; ++r) {
            sec.rowY[size_t(r)] = y;
            double h = d ? d->tableView_heightForRowAtIndexPath(this, {s, r}) : kAutomaticDimension;
            if (h < 0)
                h = rowHeight_;
            // Negative resolved heights count as zero, so rowY never decreases.
            y += std::max(0, int(std::lround(h)));
        }
        sec.rowY[size_t(sec.rows)] = y;
        y += sec.footerH;
    }
    if (tableHeader_)
        tableHeader_->setGeometry(0, 0, width(), tableHeader_->height());
    if (tableFooter_) {
        tableFooter_->setGeometry(0, y, width(), tableFooter_->height());
        y += tableFooter_->height();
    }
    loaded_ = true;
    updating_ = true;   // the size change below must not realise rows yet
    setContentSize(QSize(width(), y));
    updating_ = false;
}

QRect TableView::rectForRowAtIndexPath(const IndexPath& ip) const
{
    if (!isValidRow(ip))
        return {};
    const Section& s = sections_[size_t(ip.section)];
    return QRect(0, s.rowY[size_t(ip.row)], width(), s.rowY[size_t(ip.row) + 1] - s.rowY[size_t(ip.row)]);
}

QRect TableView::rectForHeaderInSection(int s) const
{
    if (s < 0 || s >= int(sections_.size()))
        return {};
    return QRect(0, sections_[size_t(s)].y, width(), sections_[size_t(s)].headerH);
}

QRect TableView::rectForFooterInSection(int s) const
{
    if (s < 0 || s >= int(sections_.size()))
        return {};
    const Section& sec = sections_[size_t(s)];
    return QRect(0, sec.rowY[size_t(sec.rows)], width(), sec.footerH);
}

IndexPath TableView::indexPathForRowAtPoint(const QPoint& p) const
{
    for (int s = 0; s < int(sections_.size()); ++s) {
        const Section& sec = sections_[size_t(s)];
        if (sec.rows == 0 || p.y() < sec.rowY[0] || p.y() >= sec.rowY[size_t(sec.rows)])
            continue;
        // Searches only the rows' tops. With rowY {22, 66, 110}, y 70 finds nothing greater in
        // {22, 66}, lands at the end and gives row 1; y 22 gives row 0. Points in headers, footers
        // or gaps yield an invalid IndexPath.
        auto it = std::upper_bound(sec.rowY.begin(), sec.rowY.begin() + sec.rows, p.y());
        return {s, int(it - sec.rowY.begin()) - 1};
    }
    return {};
}

void TableView::enqueue(TableViewCell* cell)
{
    cell->hide();
    cell->hideActions();
    cell->setHighlighted_animated(false, false);
    cell->table_ = nullptr;
    // A cell without a reuse identifier can never be dequeued again, so it is deleted instead of
    // pooled.
    if (cell->reuseIdentifier().isEmpty())
        cell->deleteLater();
    else
        pool_[cell->reuseIdentifier()].append(cell);
}

void TableView::configureCell(TableViewCell* cell, const IndexPath& ip)
{
    TableViewDataSource* ds = dataSource_.get();
    TableViewDelegate* d = delegate_.get();
    TableViewCell::EditMarks m;
    // Edit marks are set only while editing with a data source; an editable row takes the
    // delegate's style, or Delete when there is no delegate.
    if (editing_ && ds) {
        const bool canEdit = ds->tableView_canEditRowAtIndexPath(this, ip);
        m.style = canEdit ? (d ? d->tableView_editingStyleForRowAtIndexPath(this, ip) : EditingStyle::Delete) : EditingStyle::None;
        m.canMove = ds->tableView_canMoveRowAtIndexPath(this, ip);
        m.multiSelect = allowsMultipleEditing_;
    }
    // Checkmarks stand for selection only outside editing, and only with multiple selection and
    // checkmarks_ both on.
    m.checkWhenSelected = !editing_ && allowsMultiple_ && checkmarks_;
    if (cell->parentWidget() != contentView())
        cell->setParent(contentView());
    // A cell still at {0, 15, 0, 0} takes the table's separator inset; a cell that set any other
    // inset keeps it.
    if (cell->separatorInset() == EdgeInsets{0, 15, 0, 0})
        cell->separatorInset_ = separatorInset_;
    cell->editing_ = editing_;
    cell->selected_ = selected_.contains(ip);
    cell->setGeometry(rectForRowAtIndexPath(ip));
    cell->setTableState(this, m);
    // A swiped row that scrolls out and back in is realised with no buttons, so its actions are
    // shown again here; the guarded pointer drops taps after the table is gone.
    if (swiped_ == ip && cell->actionButtons_.isEmpty()) {
        QPointer<TableView> self(this);
        QList<TableViewRowAction> acts = swipedActions_;
        cell->showActions(acts, [self](int i) {
            if (self)
                self->tapSwipedRowActionAtIndex(i);
        });
    }
    cell->show();
}

QWidget* TableView::sectionView(int s, bool header)
{
    // The cache also stores null, so the delegate is asked at most once per section and kind
    // between reloads.
    auto& cache = header ? headers_ : footers_;
    auto it = cache.find(s);
    if (it != cache.end())
        return it->data();
    QWidget* v = nullptr;
    const Section& sec = sections_[size_t(s)];
    const int h = header ? sec.headerH : sec.footerH;
    // Zero-height headers and footers get no view. A delegate view wins over a title view, and
    // either one is recorded in sectionViewsOwned_ and deleted by clearSectionViews().
    if (h > 0) {
        TableViewDelegate* d = delegate_.get();
        v = d ? (header ? d->tableView_viewForHeaderInSection(this, s) : d->tableView_viewForFooterInSection(this, s)) : nullptr;
        const QString title = header ? sec.headerTitle : sec.footerTitle;
        if (!v && !title.isEmpty()) {
            auto* tv = new SectionTitleView(title, style_ == TableViewStyle::Grouped, !header);
            tv->footer = !header;
            v = tv;
        }
        if (v) {
            v->setParent(contentView());
            sectionViewsOwned_ << v;
        }
    }
    cache.insert(s, v);
    return v;
}

void TableView::clearSectionViews()
{
    for (auto& v : sectionViewsOwned_)
        if (v) {
            // Hidden at once because deleteLater() leaves the widget on screen until the event
            // loop runs.
            v->hide();
            v->deleteLater();
        }
    sectionViewsOwned_.clear();
    headers_.clear();
    footers_.clear();
}

void TableView::updateVisible()
{
    // updating_ keeps this pass from re-entering itself through contentOffsetChanged() or
    // layoutSubviews() while cells are being configured.
    if (updating_ || !loaded_)
        return;
    updating_ = true;
    TableViewDataSource* ds = dataSource_.get();
    const int top = contentOffset().y();
    const int bottom = top + height();
    std::vector<IndexPath> need;
    QList<int> visibleSections;
    for (int s = 0; s < int(sections_.size()); ++s) {
        const Section& sec = sections_[size_t(s)];
        const int end = sec.rowY[size_t(sec.rows)] + sec.footerH;
        // A section is in sight when anything from its header top to its footer bottom overlaps
        // the span from top up to bottom.
        if (end <= top || sec.y >= bottom)
            continue;
        visibleSections << s;
        if (sec.rows == 0)
            continue;
        auto it = std::upper_bound(sec.rowY.begin(), sec.rowY.begin() + sec.rows, top);
        // Starts at the row holding top. With rowY {22, 66, 110}, top 50 and height 30 (bottom
        // 80), the search gives r 0; rows 0 and 1 are added because 66 > 50 and 110 > 50, and r 2
        // ends the loop.
        int r = std::max(0, int(it - sec.rowY.begin()) - 1);
        for (; r < sec.rows && sec.rowY[size_t(r)] < bottom; ++r)
            if (sec.rowY[size_t(r) + 1] > top)
                need.push_back({s, r});
    }
    // Rows leaving sight go to the pool first, so the rows arriving can reuse them.
    QSet<IndexPath> needSet(need.begin(), need.end());
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (!needSet.contains(it.key())) {
            enqueue(it.value());
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& ip : need) {
        auto found = cells_.find(ip);
        // Rows already realised only move, keeping their widget and its state.
        if (found != cells_.end()) {
            found.value()->setGeometry(rectForRowAtIndexPath(ip));
            continue;
        }
        TableViewCell* cell = ds ? ds->tableView_cellForRowAtIndexPath(this, ip) : nullptr;
        if (!cell)
            cell = new TableViewCell(CellStyle::Default, QString());   // never leave a hole
        // A cell handed back without going through dequeue could still sit in a pool; removing it
        // keeps a shown cell from being reused.
        for (auto& list : pool_)
            list.removeAll(cell);
        cells_.insert(ip, cell);
        configureCell(cell, ip);
        if (auto* d = delegate_.get())
            d->tableView_willDisplayCell_forRowAtIndexPath(this, cell, ip);
    }
    // Section headers and footers in sight.
    QSet<QWidget*> shown;
    for (int s : visibleSections) {
        for (bool header : {true, false}) {
            QRect r = header ? rectForHeaderInSection(s) : rectForFooterInSection(s);
            // QRect::bottom() is inclusive, so r.bottom() < top means the view ends above the
            // visible span.
            if (r.isEmpty() || r.bottom() < top || r.top() >= bottom)
                continue;
            if (QWidget* v = sectionView(s, header)) {
                v->setGeometry(r);
                v->show();
                // Raised so headers and footers draw over the cells.
                v->raise();
                shown.insert(v);
            }
        }
    }
    // Views out of sight stay cached and hidden until the next reload.
    for (auto& v : sectionViewsOwned_)
        if (v && !shown.contains(v))
            v->hide();
    updating_ = false;
}

void TableView::reloadData()
{
    // Cells are pooled before the layout is rebuilt, so the data source's calls in updateVisible()
    // can reuse them; selection is dropped along with the old index paths.
    swiped_ = {};
    swipedActions_.clear();
    for (TableViewCell* c : std::as_const(cells_))
        enqueue(c);
    cells_.clear();
    clearSectionViews();
    selected_.clear();
    computeLayout();
    updateVisible();
}

void TableView::reloadKeepingState()
{
    const QList<IndexPath> sel = selected_;
    const IndexPath sw = swiped_;
    const QList<TableViewRowAction> acts = swipedActions_;
    reloadData();
    // Selection and the swipe are restored by position, keeping only index paths still valid under
    // the new counts; refreshCells() then pushes them into cells that were realised without them.
    for (const IndexPath& ip : sel)
        if (isValidRow(ip))
            selected_ << ip;
    if (isValidRow(sw)) {
        swiped_ = sw;
        swipedActions_ = acts;
    }
    refreshCells();
}

void TableView::refreshCells()
{
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
        it.value()->hideActions();
        configureCell(it.value(), it.key());
    }
}

void TableView::reloadRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>& rows, RowAnimation)
{
    TableViewDataSource* ds = dataSource_.get();
    // With a delegate, row heights may have changed, so the whole table reloads. Only a table
    // without a delegate refreshes single rows; rows not realised are skipped because
    // updateVisible() asks for them when they come into sight.
    bool heightsMayChange = delegate_.get() != nullptr;
    if (heightsMayChange || !ds) {
        reloadKeepingState();
        return;
    }
    for (const IndexPath& ip : rows) {
        auto it = cells_.find(ip);
        if (it == cells_.end())
            continue;
        enqueue(it.value());
        cells_.erase(it);
    }
    updateVisible();
}

// Structural edits ignore the animation and rebuild everything; inserts, deletes and moves also
// clear selection and the swipe through reloadData(), while section reloads keep them.
void TableView::reloadSections_withRowAnimation(const QList<int>&, RowAnimation) { reloadKeepingState(); }
void TableView::insertRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>&, RowAnimation) { reloadData(); }
void TableView::deleteRowsAtIndexPaths_withRowAnimation(const QList<IndexPath>&, RowAnimation) { reloadData(); }
void TableView::insertSections_withRowAnimation(const QList<int>&, RowAnimation) { reloadData(); }
void TableView::deleteSections_withRowAnimation(const QList<int>&, RowAnimation) { reloadData(); }
void TableView::moveRowAtIndexPath_toIndexPath(const IndexPath&, const IndexPath&) { reloadData(); }

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& ip) const { return cells_.value(ip, nullptr); }

QList<IndexPath> TableView::indexPathsForVisibleRows() const
{
    QList<IndexPath> out = cells_.keys();
    std::sort(out.begin(), out.end());
    return out;
}

QList<TableViewCell*> TableView::visibleCells() const
{
    QList<TableViewCell*> out;
    for (const IndexPath& ip : indexPathsForVisibleRows())
        out << cells_.value(ip);
    return out;
}

IndexPath TableView::indexPathForCell(const TableViewCell* cell) const
{
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
        if (it.value() == cell)
            return it.key();
    return {};
}

QWidget* TableView::headerViewForSection(int s) const { return headers_.value(s).data(); }
QWidget* TableView::footerViewForSection(int s) const { return footers_.value(s).data(); }

void TableView::scrollToRowAtIndexPath_atScrollPosition_animated(const IndexPath& ip, ScrollPosition pos, bool animated)
{
    QRect r = rectForRowAtIndexPath(ip);
    if (r.isNull())
        return;
    switch (pos) {
    case ScrollPosition::Top: setContentOffset_animated({contentOffset().x(), r.top()}, animated); break;
    case ScrollPosition::Middle: setContentOffset_animated({contentOffset().x(), r.center().y() - height() / 2}, animated); break;
    // QRect::bottom() is the last pixel row, hence the + 1: a row at 100 with height 44 has bottom
    // 143, so in a 300 px view the requested offset is -156.
    case ScrollPosition::Bottom: setContentOffset_animated({contentOffset().x(), r.bottom() + 1 - height()}, animated); break;
    case ScrollPosition::None: scrollRectToVisible_animated(r, animated); break;
    }
}

// ---- selection

void TableView::setAllowsMultipleSelection(bool a)
{
    allowsMultiple_ = a;
    refreshCells();
}

void TableView::setAllowsMultipleSelectionDuringEditing(bool a)
{
    allowsMultipleEditing_ = a;
    refreshCells();
}

IndexPath TableView::indexPathForSelectedRow() const
{
    QList<IndexPath> s = indexPathsForSelectedRows();
    // The first in sorted order, not the first one selected.
    return s.isEmpty() ? IndexPath{} : s.first();
}

QList<IndexPath> TableView::indexPathsForSelectedRows() const
{
    QList<IndexPath> s = selected_;
    std::sort(s.begin(), s.end());
    return s;
}

void TableView::select(const IndexPath& ip, bool notify)
{
    // Does not check the row; its callers do. layoutSubviews() is called directly so the cell
    // shows the change at once.
    if (!selected_.contains(ip))
        selected_ << ip;
    if (TableViewCell* c = cells_.value(ip, nullptr)) {
        c->setSelected_animated(true, false);
        c->layoutSubviews();
    }
    if (notify)
        if (auto* d = delegate_.get())
            d->tableView_didSelectRowAtIndexPath(this, ip);
}

void TableView::deselect(const IndexPath& ip, bool notify)
{
    // removeAll() returns the number removed, so an unselected row is left alone and nothing is
    // sent.
    if (!selected_.removeAll(ip))
        return;
    if (TableViewCell* c = cells_.value(ip, nullptr)) {
        c->setSelected_animated(false, false);
        c->layoutSubviews();
    }
    if (notify)
        if (auto* d = delegate_.get())
            d->tableView_didDeselectRowAtIndexPath(this, ip);
}

void TableView::selectRowAtIndexPath_animated_scrollPosition(const IndexPath& ip, bool animated, ScrollPosition pos)
{
    if (!isValidRow(ip))
        return;
    // Selection made from code never notifies the delegate; outside multiple selection, other rows
    // are dropped first.
    if (!multiActive())
        for (const IndexPath& o : QList<IndexPath>(selected_))
            if (o != ip)
                deselect(o, false);
    select(ip, false);
    if (pos != ScrollPosition::None)
        scrollToRowAtIndexPath_atScrollPosition_animated(ip, pos, animated);
}

void TableView::deselectRowAtIndexPath_animated(const IndexPath& ip, bool) { deselect(ip, false); }

bool TableView::canHighlight(TableViewCell* cell)
{
    const IndexPath ip = indexPathForCell(cell);
    if (!ip.isValid() || cell->selectionStyle() == CellSelectionStyle::None)
        return false;
    // While editing, either editing selection flag allows highlighting.
    const bool allowed = editing_ ? (allowsSelectionEditing_ || allowsMultipleEditing_) : allowsSelection_;
    if (!allowed)
        return false;
    auto* d = delegate_.get();
    return !d || d->tableView_shouldHighlightRowAtIndexPath(this, ip);
}

void TableView::tapRowAtIndexPath(const IndexPath& ip)
{
    if (!isValidRow(ip))
        return;
    // With a row swiped open, a tap only closes it.
    if (swiped_.isValid()) {
        hideSwipedRow();
        return;
    }
    const bool allowed = editing_ ? (allowsSelectionEditing_ || allowsMultipleEditing_) : allowsSelection_;
    if (!allowed)
        return;
    QPointer<TableView> self(this);
    // In multiple selection, a tap on a selected row deselects it without asking willSelect.
    if (multiActive() && selected_.contains(ip)) {
        deselect(ip, true);
        return;
    }
    std::optional<IndexPath> target = ip;
    if (auto* d = delegate_.get())
        target = d->tableView_willSelectRowAtIndexPath(this, ip);
    // Delegate callbacks may destroy the table, so self is checked after each one.
    if (!self || !target || !isValidRow(*target))
        return;
    if (!multiActive())
        for (const IndexPath& o : QList<IndexPath>(selected_))
            if (o != *target) {
                deselect(o, true);
                if (!self)
                    return;
            }
    select(*target, true);
}

void TableView::accessoryTappedInCell(TableViewCell* cell) { tapAccessoryButtonForRowWithIndexPath(indexPathForCell(cell)); }

void TableView::tapAccessoryButtonForRowWithIndexPath(const IndexPath& ip)
{
    if (!isValidRow(ip))
        return;
    if (auto* d = delegate_.get())
        d->tableView_accessoryButtonTappedForRowWithIndexPath(this, ip);
}

// ---- editing

void TableView::setEditing_animated(bool editing, bool)
{
    // Open swipe actions are closed and selection is cleared silently before the cells are
    // refreshed to show or drop their edit marks.
    if (editing == editing_)
        return;
    hideSwipedRow();
    editing_ = editing;
    for (const IndexPath& ip : QList<IndexPath>(selected_))
        deselect(ip, false);
    refreshCells();
}

bool TableView::swipeRowAtIndexPath(const IndexPath& ip)
{
    TableViewDataSource* ds = dataSource_.get();
    if (!ds || !isValidRow(ip) || !ds->tableView_canEditRowAtIndexPath(this, ip))
        return false;
    TableViewDelegate* d = delegate_.get();
    QList<TableViewRowAction> actions = d ? d->tableView_editActionsForRowAtIndexPath(this, ip) : QList<TableViewRowAction>{};
    // Without delegate actions, a row with the Delete style gets a single destructive action; any
    // other style leaves nothing to swipe.
    if (actions.isEmpty()) {
        EditingStyle style = d ? d->tableView_editingStyleForRowAtIndexPath(this, ip) : EditingStyle::Delete;
        if (style != EditingStyle::Delete)
            return false;
        QString title = d ? d->tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(this, ip) : QStringLiteral("Delete");
        QPointer<TableView> self(this);
        actions << TableViewRowAction::rowActionWithStyle_title_handler(
            RowActionStyle::Destructive, title, [self](const TableViewRowAction&, const IndexPath& at) {
                // The handler only forwards the commit to the data source; updating the table is
                // left to it.
                if (self)
                    if (auto* src = self->dataSource_.get())
                        src->tableView_commitEditingStyle_forRowAtIndexPath(self, EditingStyle::Delete, at);
            });
    }
    hideSwipedRow();
    swiped_ = ip;
    swipedActions_ = actions;
    // A cell not realised yet gets the actions from configureCell() when it comes into sight.
    if (TableViewCell* c = cells_.value(ip, nullptr)) {
        QPointer<TableView> self(this);
        c->showActions(actions, [self](int i) {
            if (self)
                self->tapSwipedRowActionAtIndex(i);
        });
    }
    return true;
}

QStringList TableView::swipedRowActionTitles() const
{
    QStringList out;
    for (const TableViewRowAction& a : swipedActions_)
        out << a.title;
    return out;
}

void TableView::tapSwipedRowActionAtIndex(int i)
{
    if (!swiped_.isValid() || i < 0 || i >= swipedActions_.size())
        return;
    // Copied before hideSwipedRow() clears swipedActions_, so the handler runs after the row has
    // closed.
    const TableViewRowAction a = swipedActions_[i];
    const IndexPath ip = swiped_;
    hideSwipedRow();
    if (a.handler)
        a.handler(a, ip);
}

void TableView::hideSwipedRow()
{
    if (!swiped_.isValid())
        return;
    if (TableViewCell* c = cells_.value(swiped_, nullptr))
        c->hideActions();
    swiped_ = {};
    swipedActions_.clear();
}

bool TableView::moveRowFromUser(const IndexPath& from, const IndexPath& to)
{
    TableViewDataSource* ds = dataSource_.get();
    if (!ds || !editing_ || !isValidRow(from) || !isValidRow(to) || from == to ||
        !ds->tableView_canMoveRowAtIndexPath(this, from))
        return false;
    // The data source reorders its model first; the reload then keeps selection by position.
    ds->tableView_moveRowAtIndexPath_toIndexPath(this, from, to);
    reloadKeepingState();
    return true;
}

QList<TableViewRowAction> TableView::contextMenuActionsForRowAtIndexPath(const IndexPath& ip)
{
    auto* d = delegate_.get();
    return d && isValidRow(ip) ? d->tableView_contextMenuActionsForRowAtIndexPath(this, ip) : QList<TableViewRowAction>{};
}

void TableView::triggerContextMenuActionAtIndex(const IndexPath& ip, int i)
{
    // The delegate is asked again, so i indexes the current list.
    const QList<TableViewRowAction> acts = contextMenuActionsForRowAtIndexPath(ip);
    if (i < 0 || i >= acts.size())
        return;
    if (acts[i].handler)
        acts[i].handler(acts[i], ip);
}

void TableView::showContextMenuForRowAtIndexPath(const IndexPath& ip, const QPoint& globalPos)
{
    const QList<TableViewRowAction> acts = contextMenuActionsForRowAtIndexPath(ip);
    if (acts.isEmpty())
        return;
    // As in a desktop list, the row the menu acts on shows selected, alone, and stays so
    // when the menu closes. The click opens nothing, and the checks of a multiple
    // selection are the user's own: they stay as they are.
    const bool allowed = editing_ ? allowsSelectionEditing_ : allowsSelection_;
    if (allowed && !multiActive())
        selectRowAtIndexPath_animated_scrollPosition(ip, false, ScrollPosition::None);
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed; each action's handler gets its own copy of the action
    // and the index path.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < acts.size(); ++i) {
        QAction* a = menu->addAction(acts[i].title);
        QPointer<TableView> self(this);
        const TableViewRowAction act = acts[i];
        connect(a, &QAction::triggered, this, [self, act, ip] {
            if (self && act.handler)
                act.handler(act, ip);
        });
    }
    menu->popup(globalPos);
}

// ---- scrolling and layout

void TableView::contentOffsetChanged() { updateVisible(); }

void TableView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    // The first layout loads the table if no deferred reload has run yet.
    if (!loaded_) {
        reloadData();
        return;
    }
    // Content width follows the table's width; the header and realised cells are resized because
    // row rects take width().
    contentView()->resize(std::max(contentSize().width(), width()), contentView()->height());
    setContentSize(QSize(width(), contentSize().height()));
    if (tableHeader_)
        tableHeader_->setGeometry(0, 0, width(), tableHeader_->height());
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
        it.value()->setGeometry(rectForRowAtIndexPath(it.key()));
    updateVisible();
}

void TableView::paintEvent(QPaintEvent* e) { ScrollView::paintEvent(e); }

} // namespace ui
