#pragma once
#include "platform/ui/CollectionView.h"
#include "platform/ui/View.h"

#include <QPointer>
#include <QString>

#include <functional>

// A screenshot of the slideshow grid: its thumbnail fitted on black, and the check shown
// while it is the chosen one. Dragging a cell drops it somewhere else in the grid.
class PhotoCell : public ui::CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString reuseIdentifier = QStringLiteral("PhotoCell");
    // The size the thumbnails are made at (fitted, aspect kept).
    static constexpr int kThumbnailSide = 200;

    explicit PhotoCell(const QString& identifier = reuseIdentifier, QWidget* parent = nullptr);

    ui::ImageView* photo() const { return photo_; }
    ui::ImageView* check() const { return check_; }

    void awakeFromNib();
    void setHighlighted(bool h) override;
    void layoutSubviews() override;

    // Shows the file's thumbnail, made off the GUI thread and cached (an unreadable file
    // shows black); hides the check.
    void configWithPath(const QString& path);
    QString path() const { return path_; }

    // Where a dragged cell was let go, in the grid's content coordinates.
    using DropHandler = std::function<void(PhotoCell* cell, const QPoint& contentPoint)>;
    void setDropHandler(DropHandler h) { onDrop_ = std::move(h); }
    bool isDragging() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPointer<ui::ImageView> photo_;
    QPointer<ui::ImageView> check_;
    QString path_;
    DropHandler onDrop_;
    QPoint pressAt_;      // in the parent's coordinates
    QPoint startPos_;
    bool pressed_ = false;
    bool dragging_ = false;
};
