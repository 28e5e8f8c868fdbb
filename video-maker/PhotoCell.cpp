/*
 * Builds a grid cell from two image views stacked over its content view: the thumbnail below and
 * the check above, both ignoring input so the cell gets the touches. configWithPath shows a cached
 * thumbnail at once or asks the shared thumbnail service for one, and drops any reply that arrives
 * after the cell has moved on to another path. The mouse handlers turn a press that moves far
 * enough into a drag of the cell itself. On release the cell goes back to where it started and
 * hands the release point, in its parent's coordinates, to the drop handler.
 */
#include "video-maker/PhotoCell.h"

#include "platform/foundation/Resources.h"
#include "platform/library/ThumbnailService.h"

#include <QMouseEvent>

PhotoCell::PhotoCell(const QString& identifier, QWidget* parent) : ui::CollectionViewCell(identifier, parent)
{
    photo_ = new ui::ImageView(contentView());
    photo_->setBackgroundColor(Qt::black);
    photo_->setContentMode(ui::ContentMode::ScaleAspectFit);
    photo_->setUserInteractionEnabled(false);
    check_ = new ui::ImageView(contentView());
    check_->setContentMode(ui::ContentMode::ScaleAspectFit);
    check_->setUserInteractionEnabled(false);
    // awakeFromNib hides the check and sets its image, so a cell made in code starts in the same
    // state.
    awakeFromNib();
}

void PhotoCell::awakeFromNib()
{
    check_->hide();
    check_->setImage(fnd::resourceImage(QStringLiteral("SelectionOverlay~iOS7")));
}

void PhotoCell::setHighlighted(bool h)
{
    ui::CollectionViewCell::setHighlighted(h);
    setAlpha(h ? 0.5 : 1.0);
}

void PhotoCell::layoutSubviews()
{
    ui::CollectionViewCell::layoutSubviews();
    photo_->setGeometry(contentView()->rect());
    check_->setGeometry(contentView()->rect());
}

void PhotoCell::configWithPath(const QString& path)
{
    check_->hide();
    auto& thumbs = lib::ThumbnailService::shared();
    // A reused cell that now shows another file cancels its pending request for the old one;
    // asking again for the same path keeps the request.
    if (path_ != path)
        thumbs.cancelPending(this);
    path_ = path;
    const QSize side(kThumbnailSide, kThumbnailSide);
    const QImage cached = thumbs.cached(path, side);
    // On a miss this sets a null image, so a reused cell does not keep showing its previous file
    // while the new thumbnail is made.
    photo_->setImage(cached);
    if (!cached.isNull())
        return;
    QPointer<PhotoCell> self(this);
    thumbs.request(path, side, this, [self, path](const QImage& img) {
        // A reused cell may show another file by now.
        if (self && self->path_ == path)
            self->photo_->setImage(img);
    });
}

void PhotoCell::mousePressEvent(QMouseEvent* e)
{
    ui::CollectionViewCell::mousePressEvent(e);
    pressed_ = true;
    dragging_ = false;
    // Points are mapped to the parent so that moving the cell does not shift the frame the offset
    // is measured in.
    pressAt_ = mapToParent(e->position().toPoint());
    startPos_ = pos();
}

void PhotoCell::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_ || !onDrop_) {
        ui::CollectionViewCell::mouseMoveEvent(e);
        return;
    }
    const QPoint now = mapToParent(e->position().toPoint());
    // A move of 8 points (Manhattan length) starts the drag, and anything less still counts as a
    // tap; raise() draws the dragged cell above its neighbours.
    if (!dragging_ && (now - pressAt_).manhattanLength() >= 8) {
        dragging_ = true;
        raise();
    }
    if (dragging_)
        move(startPos_ + (now - pressAt_));
    e->accept();
}

void PhotoCell::mouseReleaseEvent(QMouseEvent* e)
{
    pressed_ = false;
    if (!dragging_) {
        ui::CollectionViewCell::mouseReleaseEvent(e);
        return;
    }
    dragging_ = false;
    setHighlighted(false);
    const QPoint at = mapToParent(e->position().toPoint());
    // The cell returns to its start before the handler runs, because the handler may reload the
    // grid and lay the cells out again.
    move(startPos_);
    e->accept();
    if (onDrop_)
        onDrop_(this, at);   // may reload the grid (and reuse this cell)
}
