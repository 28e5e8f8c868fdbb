/*
 * Declares the grid view and its pieces: a cell with selected and highlighted state, the data
 * source and delegate interfaces, and the FlowLayout spacing values. The CollectionView holds the
 * data source and delegate only as WeakRefs, and holds per-section frames, the cells on screen by
 * index path, and per-identifier pools for reuse. Cells are created through dequeue, either from a
 * pool or a registered factory. Each shown cell keeps a back pointer to the view for tap handling.
 */
#pragma once
#include "platform/ui/ScrollView.h"

#include <QHash>
#include <functional>
#include <optional>

namespace ui {

class CollectionView;

// A grid cell: content goes in contentView(); selected state is painted as a tint.
class CollectionViewCell : public View {
    Q_OBJECT
public:
    explicit CollectionViewCell(const QString& reuseIdentifier = QString(), QWidget* parent = nullptr);
    QString reuseIdentifier() const { return reuseId_; }
    View* contentView() const { return content_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    // Called by dequeue before a pooled cell is handed out again, so it starts unselected and
    // unhighlighted.
    virtual void prepareForReuse() { selected_ = highlighted_ = false; }
    void layoutSubviews() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // CollectionView sets selected_ and collection_ directly, without a repaint, while placing
    // cells.
    friend class CollectionView;
    QString reuseId_;
    View* content_;
    bool selected_ = false, highlighted_ = false;
    // Set only while the cell is on screen in a collection; null once recycled.
    QPointer<CollectionView> collection_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int collectionView_numberOfItemsInSection(CollectionView*, int section) = 0;
    virtual CollectionViewCell* collectionView_cellForItemAtIndexPath(CollectionView*, const IndexPath&) = 0;
    // A data source that does not override this has one section.
    virtual int numberOfSectionsInCollectionView(CollectionView*) { return 1; }
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual bool collectionView_shouldSelectItemAtIndexPath(CollectionView*, const IndexPath&) { return true; }
    virtual void collectionView_didSelectItemAtIndexPath(CollectionView*, const IndexPath&) {}
    virtual void collectionView_didDeselectItemAtIndexPath(CollectionView*, const IndexPath&) {}
    // The flow layout's per-item size; an invalid size takes the layout's itemSize.
    virtual QSize collectionView_layout_sizeForItemAtIndexPath(CollectionView*, const IndexPath&) { return {}; }
};

struct FlowLayout {
    // Used for every item whose delegate size is invalid, or when there is no delegate.
    QSize itemSize{50, 50};
    // The vertical gap between rows; the horizontal gap between items on a row comes from
    // minimumInteritemSpacing.
    int minimumLineSpacing = 10;
    int minimumInteritemSpacing = 10;
    // Padding around each section: top and bottom add to the section height, while left and right
    // narrow the row width.
    EdgeInsets sectionInset;
};

// A vertical grid of cells in sections (a flow layout). Like the table, it realises
// only the items in sight and reuses cells by identifier.
class CollectionView : public ScrollView {
    Q_OBJECT
public:
    explicit CollectionView(const FlowLayout& layout = {}, QWidget* parent = nullptr);
    FlowLayout collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(const FlowLayout& l);
    CollectionViewDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(CollectionViewDataSource* d);
    CollectionViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(CollectionViewDelegate* d);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool a) { allowsMultiple_ = a; }

    using CellFactory = std::function<CollectionViewCell*(const QString&)>;
    // Registering the same identifier again replaces the earlier factory.
    void registerClass_forCellWithReuseIdentifier(CellFactory f, const QString& identifier);
    CollectionViewCell* dequeueReusableCellWithReuseIdentifier_forIndexPath(const QString& identifier, const IndexPath& ip);

    void reloadData();
    int numberOfSections() const { return int(sections_.size()); }
    int numberOfItemsInSection(int s) const;
    CollectionViewCell* cellForItemAtIndexPath(const IndexPath& ip) const { return cells_.value(ip, nullptr); }
    QList<CollectionViewCell*> visibleCells() const;
    QList<IndexPath> indexPathsForVisibleItems() const;
    IndexPath indexPathForCell(const CollectionViewCell* c) const;
    QRect frameForItemAtIndexPath(const IndexPath& ip) const;
    QList<IndexPath> indexPathsForSelectedItems() const;
    void selectItemAtIndexPath_animated(const IndexPath& ip, bool animated);
    void deselectItemAtIndexPath_animated(const IndexPath& ip, bool animated);
    void scrollToItemAtIndexPath_animated(const IndexPath& ip, bool animated);
    // The tap entry point.
    void tapItemAtIndexPath(const IndexPath& ip);

protected:
    void contentOffsetChanged() override;
    void layoutSubviews() override;

private:
    struct Section {
        // Frames are stored in content coordinates, one per item; y and height cover the section
        // including its insets.
        int items = 0;
        int y = 0, height = 0;
        std::vector<QRect> frames;
    };
    void computeLayout();
    void updateVisible();
    // Takes a cell off screen: into the reuse pool of its identifier, or deleted without one.
    void recycle(CollectionViewCell* c);
    bool isValid(const IndexPath& ip) const;
    FlowLayout layout_;
    WeakRef<CollectionViewDataSource> dataSource_;
    WeakRef<CollectionViewDelegate> delegate_;
    std::vector<Section> sections_;
    // Only the cells now on screen, keyed by the item they show.
    QHash<IndexPath, CollectionViewCell*> cells_;
    // Hidden, detached cells waiting to be dequeued, per reuse identifier.
    QHash<QString, QList<CollectionViewCell*>> pool_;
    QHash<QString, CellFactory> factories_;
    // Index paths, kept whether or not their cells are on screen; cleared by reloadData.
    QList<IndexPath> selected_;
    // loaded_ tells whether frames exist yet; updating_ stops updateVisible from running inside
    // itself or during computeLayout.
    bool allowsSelection_ = true, allowsMultiple_ = false, loaded_ = false, updating_ = false;
    // The width the frames were computed for; layoutSubviews recomputes when the view's width
    // differs.
    int laidOutWidth_ = -1;
};

} // namespace ui
