/*
 * Shows a vertical flow-layout grid that keeps widgets only for items in sight. computeLayout asks
 * the data source for counts and the delegate for sizes, then stores every item's frame and sets
 * the content size. updateVisible compares those frames with the visible rect: it recycles cells
 * that scrolled away into per-identifier pools, and asks the data source for cells newly in sight,
 * which normally come from dequeue. The first load waits for the next event-loop turn after
 * setDataSource, or for layout, whichever comes first. Cells send taps back through collection_ to
 * tapItemAtIndexPath, which keeps the selection and calls the delegate.
 */
#include "platform/ui/CollectionView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace ui {

CollectionViewCell::CollectionViewCell(const QString& reuseIdentifier, QWidget* parent)
    : View(parent), reuseId_(reuseIdentifier), content_(new View(this))
{
}

void CollectionViewCell::setSelected(bool s)
{
    selected_ = s;
    update();
}

void CollectionViewCell::setHighlighted(bool h)
{
    highlighted_ = h;
    update();
}

void CollectionViewCell::layoutSubviews() { content_->setGeometry(rect()); }

void CollectionViewCell::paintEvent(QPaintEvent* e)
{
    View::paintEvent(e);
}

void CollectionViewCell::mousePressEvent(QMouseEvent* e)
{
    // If the base handler already accepted the press, the cell neither highlights nor claims the
    // press.
    View::mousePressEvent(e);
    if (e->isAccepted())
        return;
    e->accept();
    setHighlighted(true);
}

void CollectionViewCell::mouseReleaseEvent(QMouseEvent* e)
{
    View::mouseReleaseEvent(e);
    setHighlighted(false);
    // A release counts as a tap only if it lands inside the cell and the cell is still on screen;
    // recycle() clears collection_.
    if (collection_ && rect().contains(e->position().toPoint()))
        collection_->tapItemAtIndexPath(collection_->indexPathForCell(this));
}

CollectionView::CollectionView(const FlowLayout& layout, QWidget* parent) : ScrollView(parent), layout_(layout)
{
    setShowsHorizontalScrollIndicator(false);
}

void CollectionView::setCollectionViewLayout(const FlowLayout& l)
{
    layout_ = l;
    // Before the first load the new layout simply waits to be used.
    if (loaded_)
        reloadData();
}

void CollectionView::setDataSource(CollectionViewDataSource* d)
{
    dataSource_ = d;
    loaded_ = false;
    // Reloading later lets the caller finish setup, such as setting a delegate, first. If layout
    // loads earlier, the timer finds loaded_ set and does nothing.
    QTimer::singleShot(0, this, [this] {
        if (!loaded_)
            reloadData();
    });
}

void CollectionView::setDelegate(CollectionViewDelegate* d)
{
    delegate_ = d;
    ScrollView::setDelegate(d);
}

void CollectionView::registerClass_forCellWithReuseIdentifier(CellFactory f, const QString& identifier)
{
    factories_[identifier] = std::move(f);
}

CollectionViewCell* CollectionView::dequeueReusableCellWithReuseIdentifier_forIndexPath(const QString& identifier,
                                                                                      const IndexPath&)
{
    auto it = pool_.find(identifier);
    // Reuses the most recently pooled cell of that identifier, cleared by prepareForReuse.
    // Otherwise a registered factory makes one, or a plain cell is made.
    if (it != pool_.end() && !it->isEmpty()) {
        CollectionViewCell* c = it->takeLast();
        c->prepareForReuse();
        return c;
    }
    auto f = factories_.value(identifier);
    return f ? f(identifier) : new CollectionViewCell(identifier);
}

int CollectionView::numberOfItemsInSection(int s) const
{
    return s >= 0 && s < int(sections_.size()) ? sections_[size_t(s)].items : 0;
}

bool CollectionView::isValid(const IndexPath& ip) const
{
    return ip.section >= 0 && ip.section < int(sections_.size()) && ip.row >= 0 && ip.row < sections_[size_t(ip.section)].items;
}

void CollectionView::computeLayout()
{
    sections_.clear();
    auto* ds = dataSource_.get();
    auto* d = delegate_.get();
    // Negative counts from the data source are treated as zero.
    const int n = ds ? std::max(0, ds->numberOfSectionsInCollectionView(this)) : 0;
    sections_.resize(size_t(n));
    int y = 0;
    // Example: width 200 with insets of 10 gives avail 180. With 50-wide items and spacing 10, x
    // runs 0, 60, 120, then 180 + 50 > 180 wraps, so three items per row.
    const int avail = width() - layout_.sectionInset.left - layout_.sectionInset.right;
    for (int s = 0; s < n; ++s) {
        Section& sec = sections_[size_t(s)];
        sec.items = std::max(0, ds->collectionView_numberOfItemsInSection(this, s));
        sec.y = y;
        y += layout_.sectionInset.top;
        sec.frames.resize(size_t(sec.items));
        int x = 0, lineH = 0;
        for (int i = 0; i < sec.items; ++i) {
            QSize sz = d ? d->collectionView_layout_sizeForItemAtIndexPath(this, {s, i}) : QSize();
            if (!sz.isValid())
                sz = layout_.itemSize;
            // The x > 0 test puts an item wider than avail alone on its own row instead of leaving
            // an empty row.
            if (x > 0 && x + sz.width() > avail) {
                y += lineH + layout_.minimumLineSpacing;
                x = 0;
                lineH = 0;
            }
            sec.frames[size_t(i)] = QRect(layout_.sectionInset.left + x, y, sz.width(), sz.height());
            x += sz.width() + layout_.minimumInteritemSpacing;
            lineH = std::max(lineH, sz.height());
        }
        y += lineH + layout_.sectionInset.bottom;
        // A section's height includes its top and bottom insets, so sections stack with no gap.
        sec.height = y - sec.y;
    }
    loaded_ = true;
    laidOutWidth_ = width();
    // updating_ makes updateVisible return early, so a contentOffsetChanged caused by the new
    // content size cannot realise cells mid-layout.
    updating_ = true;
    setContentSize(QSize(width(), y));
    updating_ = false;
}

QRect CollectionView::frameForItemAtIndexPath(const IndexPath& ip) const
{
    return isValid(ip) ? sections_[size_t(ip.section)].frames[size_t(ip.row)] : QRect();
}

void CollectionView::updateVisible()
{
    if (updating_ || !loaded_)
        return;
    updating_ = true;
    const QRect vis = visibleContentRect();
    QList<IndexPath> need;
    for (int s = 0; s < int(sections_.size()); ++s) {
        const Section& sec = sections_[size_t(s)];
        // Whole sections outside the visible rect are skipped.
        if (sec.y + sec.height <= vis.top() || sec.y >= vis.bottom() + 1)
            continue;
        // Frames grow with the index, so the first row in sight is found by bisection.
        auto it = std::lower_bound(sec.frames.begin(), sec.frames.end(), vis.top(),
                                   [](const QRect& r, int top) { return r.bottom() < top; });
        // Scanning stops at the first frame that starts below the visible rect.
        for (; it != sec.frames.end() && it->top() <= vis.bottom(); ++it)
            if (it->intersects(vis))
                need << IndexPath{s, int(it - sec.frames.begin())};
    }
    // Cells whose index path is no longer in sight go back to the pool before new ones are
    // requested, so the data source can dequeue them at once.
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (!need.contains(it.key())) {
            recycle(it.value());
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
    auto* ds = dataSource_.get();
    for (const IndexPath& ip : need) {
        if (cells_.contains(ip))
            continue;
        CollectionViewCell* c = ds ? ds->collectionView_cellForItemAtIndexPath(this, ip) : nullptr;
        if (!c)
            c = new CollectionViewCell;
        // Takes the cell out of every pool, so a cell the data source handed back directly is
        // never also waiting to be dequeued.
        for (auto& l : pool_)
            l.removeAll(c);
        c->collection_ = this;
        c->setParent(contentView());
        c->setGeometry(frameForItemAtIndexPath(ip));
        // Selection is kept by index path, so a cell coming into sight shows the selected state of
        // its item, not of the item it last showed.
        c->selected_ = selected_.contains(ip);
        c->show();
        cells_.insert(ip, c);
    }
    updating_ = false;
}

void CollectionView::recycle(CollectionViewCell* c)
{
    c->hide();
    c->collection_ = nullptr;
    // Only a cell with a reuse identifier can be dequeued again; one without is deleted.
    if (c->reuseIdentifier().isEmpty())
        c->deleteLater();
    else
        pool_[c->reuseIdentifier()] << c;
}

void CollectionView::reloadData()
{
    for (CollectionViewCell* c : std::as_const(cells_))
        recycle(c);
    cells_.clear();
    // Reloading also drops the selection, since old index paths may name other items.
    selected_.clear();
    computeLayout();
    updateVisible();
}

QList<IndexPath> CollectionView::indexPathsForVisibleItems() const
{
    QList<IndexPath> out = cells_.keys();
    // Sorted, so visibleCells() lists cells in index-path order.
    std::sort(out.begin(), out.end());
    return out;
}

QList<CollectionViewCell*> CollectionView::visibleCells() const
{
    QList<CollectionViewCell*> out;
    for (const IndexPath& ip : indexPathsForVisibleItems())
        out << cells_.value(ip);
    return out;
}

IndexPath CollectionView::indexPathForCell(const CollectionViewCell* c) const
{
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
        if (it.value() == c)
            return it.key();
    // A cell that is not on screen gets a default-constructed IndexPath.
    return {};
}

QList<IndexPath> CollectionView::indexPathsForSelectedItems() const
{
    QList<IndexPath> s = selected_;
    std::sort(s.begin(), s.end());
    return s;
}

void CollectionView::selectItemAtIndexPath_animated(const IndexPath& ip, bool)
{
    if (!isValid(ip))
        return;
    if (!allowsMultiple_)
        for (const IndexPath& o : QList<IndexPath>(selected_))
            deselectItemAtIndexPath_animated(o, false);
    if (!selected_.contains(ip))
        selected_ << ip;
    if (auto* c = cells_.value(ip, nullptr))
        c->setSelected(true);
}

void CollectionView::deselectItemAtIndexPath_animated(const IndexPath& ip, bool)
{
    selected_.removeAll(ip);
    if (auto* c = cells_.value(ip, nullptr))
        c->setSelected(false);
}

void CollectionView::scrollToItemAtIndexPath_animated(const IndexPath& ip, bool animated)
{
    QRect r = frameForItemAtIndexPath(ip);
    if (!r.isNull())
        scrollRectToVisible_animated(r, animated);
}

void CollectionView::tapItemAtIndexPath(const IndexPath& ip)
{
    if (!isValid(ip) || !allowsSelection_)
        return;
    auto* d = delegate_.get();
    // With multiple selection, tapping a selected item toggles it off and reports only the
    // deselection.
    if (allowsMultiple_ && selected_.contains(ip)) {
        deselectItemAtIndexPath_animated(ip, false);
        if (d)
            d->collectionView_didDeselectItemAtIndexPath(this, ip);
        return;
    }
    if (d && !d->collectionView_shouldSelectItemAtIndexPath(this, ip))
        return;
    // With single selection, every other item is deselected and reported before the new one is
    // selected. Tapping the selected item reports didSelect again.
    if (!allowsMultiple_)
        for (const IndexPath& o : QList<IndexPath>(selected_))
            if (o != ip) {
                deselectItemAtIndexPath_animated(o, false);
                if (d)
                    d->collectionView_didDeselectItemAtIndexPath(this, o);
            }
    selectItemAtIndexPath_animated(ip, false);
    if (d)
        d->collectionView_didSelectItemAtIndexPath(this, ip);
}

void CollectionView::contentOffsetChanged() { updateVisible(); }

void CollectionView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    // Frames depend on the width, so they are rebuilt only on the first layout or after a width
    // change. Cells already on screen are moved to their new frames rather than recreated.
    if (!loaded_ || width() != laidOutWidth_) {
        if (loaded_) {
            computeLayout();
            for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
                it.value()->setGeometry(frameForItemAtIndexPath(it.key()));
        } else {
            reloadData();
        }
    }
    updateVisible();
}

} // namespace ui
