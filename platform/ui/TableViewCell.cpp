/*
 * Implements the table row widget. The constructor fixes fonts and alignments for the cell style.
 * layoutSubviews places the edit control, reorder handle, accessory, content view and revealed
 * action buttons, and paintEvent draws the selection fill, editing marks, check or chevron and
 * separator. A left press becomes one of four gestures (reorder, drag-scroll, swipe or tap);
 * mouseMoveEvent decides which, and mouseReleaseEvent acts on it by calling back into the owning
 * table. The table drives the cell through setTableState and showActions/hideActions, and each
 * geometry-changing setter ends with layoutSubviews and update so that layout and painting agree.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/TableView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

// The image and both labels are children of content_, so when layoutSubviews moves content_ left
// by swipeShift_ they all slide together. The cell keeps the 320x44 size until its table resizes
// it.
TableViewCell::TableViewCell(CellStyle style, const QString& reuseIdentifier, QWidget* parent)
    : View(parent), style_(style), reuseId_(reuseIdentifier), content_(new View(this)), image_(new ImageView(content_)),
      text_(new Label(content_)), detail_(new Label(content_))
{
    setBackgroundColor(Qt::white);
    image_->setContentMode(ContentMode::ScaleAspectFit);
    QFont df = detail_->font();
    // Subtitle puts a 12 px detail under the title; every other style uses 17 px.
    df.setPixelSize(style == CellStyle::Subtitle ? 12 : 17);
    detail_->setFont(df);
    detail_->setTextColor(style == CellStyle::Value1 ? QColor(142, 142, 147) : Qt::black);
    // Value2 draws a small blue, right-aligned text label in a narrow left column, which
    // layoutSubviews caps at 91 px.
    if (style == CellStyle::Value2) {
        QFont tf = text_->font();
        tf.setPixelSize(12);
        text_->setFont(tf);
        text_->setTextColor(QColor(0, 122, 255));
        text_->setTextAlignment(TextAlignment::Right);
    }
    if (style == CellStyle::Value1)
        detail_->setTextAlignment(TextAlignment::Right);
    resize(320, 44);
}

TableView* TableViewCell::tableView() const { return table_; }

void TableViewCell::setAccessoryType(AccessoryType a)
{
    accessory_ = a;
    const bool button = a == AccessoryType::DetailButton || a == AccessoryType::DetailDisclosureButton;
    // The info button is created once, on the first type that needs it, and is then only shown or
    // hidden, so switching types back and forth creates no new buttons.
    if (button && !accessoryButton_) {
        accessoryButton_ = new Button(ButtonType::System, this);
        accessoryButton_->setTitle_forState(QStringLiteral("ⓘ"), StateNormal);
        accessoryButton_->addAction([this](Control*) {
            // table_ is a QPointer and is null when the cell is in no table, so the tap is then
            // dropped.
            if (table_)
                table_->accessoryTappedInCell(this);
        }, TouchUpInside);
    }
    if (accessoryButton_)
        accessoryButton_->setVisible(button && !accessoryView_);
    layoutSubviews();
    update();
}

void TableViewCell::setAccessoryView(QWidget* v)
{
    // The old view is deleted only when this cell still parents it and it is being replaced.
    // Setting the same view again keeps it alive, and a view reparented elsewhere is left to its
    // new owner.
    if (accessoryView_ && accessoryView_ != v && accessoryView_->parent() == this)
        accessoryView_->deleteLater();
    accessoryView_ = v;
    // The new view was never hidden for reordering, so the flag must not carry over and later show
    // it.
    accessoryHiddenForReorder_ = false;
    if (v) {
        // A view its owner hid on purpose stays hidden, as it would on the phone; Qt hides
        // every reparented widget, so the others are shown again.
        const bool hiddenByOwner = v->testAttribute(Qt::WA_WState_ExplicitShowHide) && v->isHidden();
        v->setParent(this);
        v->setVisible(!hiddenByOwner);
    }
    if (accessoryButton_)
        accessoryButton_->setVisible(!v && (accessory_ == AccessoryType::DetailButton ||
                                            accessory_ == AccessoryType::DetailDisclosureButton));
    layoutSubviews();
    update();
}

void TableViewCell::setSeparatorInset(const EdgeInsets& e)
{
    separatorInset_ = e;
    update();
}

// The animated flag is ignored. Selection changes only what paintEvent draws, so a repaint is
// enough.
void TableViewCell::setSelected_animated(bool s, bool)
{
    selected_ = s;
    update();
}

void TableViewCell::setHighlighted_animated(bool h, bool)
{
    highlighted_ = h;
    update();
}

void TableViewCell::setEditing_animated(bool e, bool)
{
    editing_ = e;
    layoutSubviews();
    update();
}

void TableViewCell::prepareForReuse()
{
    // Closes revealed actions and clears press and gesture state, so a reused cell cannot reappear
    // half swiped or highlighted. Texts, image and accessory are left as they were for the data
    // source to set.
    hideActions();
    selected_ = highlighted_ = false;
    pressed_ = dragging_ = swiping_ = reordering_ = false;
}

QStringList TableViewCell::revealedActionTitles() const
{
    QStringList out;
    for (Button* b : actionButtons_)
        out << b->titleForState(StateNormal);
    return out;
}

void TableViewCell::setTableState(TableView* t, const EditMarks& m)
{
    table_ = t;
    marks_ = m;
    // The marks decide whether space is kept for the edit control and reorder handle, so the
    // layout is redone.
    layoutSubviews();
    update();
}

int TableViewCell::actionsWidth() const
{
    int w = 0;
    for (Button* b : actionButtons_)
        w += b->width();
    return w;
}

void TableViewCell::showActions(const QList<TableViewRowAction>& actions, std::function<void(int)> onTap)
{
    // Any open buttons are removed first, so calling this twice leaves one set of buttons.
    hideActions();
    for (int i = 0; i < actions.size(); ++i) {
        const TableViewRowAction& a = actions[i];
        auto* b = new Button(ButtonType::Custom, this);
        b->setTitle_forState(a.title, StateNormal);
        b->setTitleColor_forState(Qt::white, StateNormal);
        // An explicit colour wins. Otherwise Normal is grey, and Default and Destructive are both
        // red.
        QColor bg = a.backgroundColor.isValid() ? a.backgroundColor
                    : a.style == RowActionStyle::Normal ? QColor(199, 199, 204)
                                                        : QColor(255, 59, 48);
        b->setBackgroundColor(bg);
        // Width is the title's width plus 30, but never below 74. For example, a 60 px title gives
        // 90 and a 20 px title gives 74.
        b->resize(std::max(74, QFontMetrics(b->font()).horizontalAdvance(a.title) + 30), height());
        // i is captured by value, so each button reports its own index to onTap.
        b->addAction([onTap, i](Control*) { onTap(i); }, TouchUpInside);
        b->show();
        actionButtons_ << b;
    }
    // The content moves left by the buttons' total width. With buttons of 74 and 90, swipeShift_
    // is 164 and the buttons sit at width-164 and width-90.
    swipeShift_ = actionsWidth();
    layoutSubviews();
    update();
}

void TableViewCell::hideActions()
{
    // deleteLater rather than delete, because hideActions can run from inside a button's own tap
    // handler.
    for (Button* b : actionButtons_)
        b->deleteLater();
    actionButtons_.clear();
    swipeShift_ = 0;
    layoutSubviews();
    update();
}

// These rectangles match the 38 px and 44 px that layoutSubviews reserves, so press hit tests
// agree with what is drawn.
QRect TableViewCell::editControlRect() const { return QRect(0, 0, 38, height()); }
QRect TableViewCell::reorderRect() const { return QRect(width() - 44, 0, 44, height()); }

void TableViewCell::layoutSubviews()
{
    // Example for a 320 px cell that is editing with Delete and canMove and has no accessory: left
    // is 38, right is 276, and the content is 238 wide.
    const bool showEditControl = editing_ && (marks_.style != EditingStyle::None || marks_.multiSelect);
    const bool showReorder = editing_ && marks_.canMove;
    int left = showEditControl ? 38 : 0;
    int right = width();
    if (showReorder)
        right -= 44;
    {
        if (accessoryView_) {
            // An explicit size wins; an unsized view falls back to its sizeHint.
            QSize s = accessoryView_->size().isEmpty() ? accessoryView_->sizeHint() : accessoryView_->size();
            // The accessory ends 10 px inside the current right edge, and 5 more px separate it
            // from the content.
            right -= s.width() + 10;
            accessoryView_->setGeometry(right - swipeShift_, (height() - s.height()) / 2, s.width(), s.height());
            right -= 5;
            // The reorder handle takes the accessory's place; leaving reordering gives
            // back only what it hid, so a view its owner hid stays hidden.
            if (showReorder && !accessoryView_->isHidden()) {
                accessoryView_->hide();
                accessoryHiddenForReorder_ = true;
            } else if (!showReorder && accessoryHiddenForReorder_) {
                accessoryView_->show();
                accessoryHiddenForReorder_ = false;
            }
        } else if (accessory_ != AccessoryType::None ||
                   (marks_.checkWhenSelected && selected_ && !editing_)) {
            // Space for a built-in accessory: 56 px for the info button plus chevron, 33 px
            // otherwise. The same 33 px is kept for a check mark shown because the row is
            // selected.
            int aw = accessory_ == AccessoryType::DetailDisclosureButton ? 56 : 33;
            right -= aw;
            if (accessoryButton_)
                accessoryButton_->setGeometry(right - swipeShift_, 0, 33, height());
        }
    }
    // std::max keeps the width from going negative when reserved space exceeds the cell width.
    content_->setGeometry(left - swipeShift_, 0, std::max(0, right - left), height());
    const int ch = content_->height(), cw = content_->width();
    int x = 15;
    const bool hasImage = !image_->image().isNull();
    image_->setVisible(hasImage);
    if (hasImage) {
        // The image is measured in logical pixels. For example, a 64x64 image at ratio 2 is 32
        // wide; with ch 44 the limit ch-8 is 36, so it is drawn 32x32 at y 6, and the text starts
        // at x 62.
        QSizeF is = QSizeF(image_->image().size()) / std::max(1.0, image_->image().devicePixelRatio());
        int s = int(std::min<double>(ch - 8, std::max(is.width(), is.height())));
        s = std::max(0, std::min(s, ch - 8));
        image_->setGeometry(x, (ch - s) / 2, s, s);
        x += s + 15;
    }
    // Default style never shows the detail label, even when it has text.
    const bool showDetail = !detail_->text().isEmpty() && style_ != CellStyle::Default;
    detail_->setVisible(showDetail);
    // Space left for the labels after the image column and a 10 px right margin.
    const int avail = std::max(0, cw - x - 10);
    switch (style_) {
    case CellStyle::Default:
        text_->setGeometry(x, 0, avail, ch);
        break;
    case CellStyle::Subtitle: {
        if (showDetail) {
            int th = text_->sizeHint().height(), dh = detail_->sizeHint().height();
            // Title and detail are centred as one block, with a 2 px gap between them.
            int y = (ch - th - dh - 2) / 2;
            text_->setGeometry(x, y, avail, th);
            detail_->setGeometry(x, y + th + 2, avail, dh);
        } else {
            text_->setGeometry(x, 0, avail, ch);
        }
        break;
    }
    case CellStyle::Value1: {
        // The detail takes its natural width, capped at half the space, at the right. The text
        // gets the rest minus a 6 px gap.
        int dw = std::min(detail_->sizeHint().width(), avail / 2);
        detail_->setGeometry(x + avail - dw, 0, dw, ch);
        text_->setGeometry(x, 0, avail - dw - 6, ch);
        break;
    }
    case CellStyle::Value2: {
        // The text column is 91 px or a third of the space, whichever is smaller.
        int tw = std::min(91, avail / 3);
        text_->setGeometry(x, 0, tw, ch);
        detail_->setGeometry(x + tw + 6, 0, avail - tw - 6, ch);
        break;
    }
    }
    // Buttons are placed from the cell's right edge in list order and raised above the shifted
    // content.
    int ax = width() - actionsWidth();
    for (Button* b : actionButtons_) {
        b->setGeometry(ax, 0, b->width(), height());
        b->raise();
        ax += b->width();
    }
}

void TableViewCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = backgroundColor();
    // No fill while a check mark shows selection (except during a press highlight), and none in
    // multi-select editing, where the circle shows it.
    const bool showSel = (selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None &&
                         !(marks_.checkWhenSelected && !highlighted_) && !(editing_ && marks_.multiSelect);
    p.fillRect(rect(), showSel ? selectedColor_ : bg);
    // Editing control at the left.
    if (editing_ && marks_.multiSelect) {
        QRectF c(9.5, height() / 2.0 - 11, 22, 22);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 122, 255));
            p.drawEllipse(c);
            p.setPen(QPen(Qt::white, 2));
            p.drawPolyline(QPolygonF({c.center() + QPointF(-5, 0), c.center() + QPointF(-1, 4), c.center() + QPointF(6, -4)}));
        } else {
            p.setPen(QPen(QColor(199, 199, 204), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c);
        }
    } else if (editing_ && marks_.style != EditingStyle::None) {
        QRectF c(9.5, height() / 2.0 - 11, 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(marks_.style == EditingStyle::Delete ? QColor(255, 59, 48) : QColor(76, 217, 100));
        p.drawEllipse(c);
        p.setPen(QPen(Qt::white, 2.5));
        p.drawLine(c.center() + QPointF(-6, 0), c.center() + QPointF(6, 0));
        if (marks_.style == EditingStyle::Insert)
            p.drawLine(c.center() + QPointF(0, -6), c.center() + QPointF(0, 6));
    }
    if (editing_ && marks_.canMove) {
        p.setPen(QPen(QColor(170, 170, 170), 1.5));
        const QRect r = reorderRect();
        for (int i = -1; i <= 1; ++i)
            p.drawLine(QPointF(r.center().x() - 9, r.center().y() + i * 5), QPointF(r.center().x() + 9, r.center().y() + i * 5));
    }
    // Accessory.
    if (!accessoryView_ && !(editing_ && marks_.canMove)) {
        const int cx = width() - swipeShift_ - 20;
        const int cy = height() / 2;
        const bool check = accessory_ == AccessoryType::Checkmark || (marks_.checkWhenSelected && selected_ && !editing_);
        if (check) {
            p.setPen(QPen(QColor(0, 122, 255), 2));
            p.drawPolyline(QPolygonF({QPointF(cx - 7, cy), QPointF(cx - 2, cy + 5), QPointF(cx + 7, cy - 6)}));
        } else if (accessory_ == AccessoryType::DisclosureIndicator || accessory_ == AccessoryType::DetailDisclosureButton) {
            p.setPen(QPen(QColor(199, 199, 204), 2));
            p.drawPolyline(QPolygonF({QPointF(cx - 2, cy - 6), QPointF(cx + 4, cy), QPointF(cx - 2, cy + 6)}));
        }
    }
    // Separator.
    if (table_ && table_->separatorStyle() == SeparatorStyle::SingleLine) {
        p.setRenderHint(QPainter::Antialiasing, false);
        // The inset is the cell's own; the line's colour and whether it is drawn at all come from
        // the table.
        p.fillRect(QRect(separatorInset_.left, height() - 1, width() - separatorInset_.left - separatorInset_.right, 1),
                   table_->separatorColor());
    }
}

void TableViewCell::mousePressEvent(QMouseEvent* e)
{
    // Ignored, so other buttons go on to the parent.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // Presses that reach the cell: the row itself (children that take touches took theirs).
    View::mousePressEvent(e);
    if (e->isAccepted())
        return;
    e->accept();
    pressPos_ = e->position().toPoint();
    pressGlobal_ = lastPos_ = e->globalPosition().toPoint();
    pressed_ = true;
    dragging_ = swiping_ = false;
    // A press on the handle starts a reorder, and a press on the delete circle (single-row editing
    // only) opens the delete action on release. Neither gesture highlights the row.
    reordering_ = editing_ && marks_.canMove && reorderRect().contains(pressPos_);
    onEditControl_ = editing_ && marks_.style == EditingStyle::Delete && !marks_.multiSelect && editControlRect().contains(pressPos_);
    if (!reordering_ && !onEditControl_ && table_ && table_->canHighlight(this))
        setHighlighted_animated(true, false);
}

void TableViewCell::mouseMoveEvent(QMouseEvent* e)
{
    View::mouseMoveEvent(e);
    if (!pressed_ || !table_)
        return;
    e->accept();   // the table must not see the drag a second time
    // Global positions: the row moves under the pointer while the table scrolls.
    const QPoint p = e->globalPosition().toPoint();
    const QPoint total = p - pressGlobal_;
    if (reordering_) {
        lastPos_ = p;
        return;
    }
    // The gesture is chosen once per press. A horizontal move past 12 px that beats the vertical
    // one, outside editing, is a swipe. Otherwise a vertical move past 8 px is a drag. For
    // example, (15,5) swipes, (5,10) drags, and (10,3) waits.
    if (!dragging_ && !swiping_) {
        if (std::abs(total.x()) > 12 && std::abs(total.x()) > std::abs(total.y()) && !editing_)
            swiping_ = true;
        else if (std::abs(total.y()) > 8) {
            dragging_ = true;
            table_->beginDragging();
        }
        if (swiping_ || dragging_)
            setHighlighted_animated(false, false);
    }
    if (dragging_)
        table_->dragBy(QPoint(0, p.y() - lastPos_.y()));
    lastPos_ = p;
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* e)
{
    View::mouseReleaseEvent(e);
    if (!pressed_)
        return;
    e->accept();
    pressed_ = false;
    // The highlight is cleared whatever gesture ends here.
    setHighlighted_animated(false, false);
    if (!table_)
        return;
    const QPoint p = e->position().toPoint();
    const QPoint g = e->globalPosition().toPoint();
    const IndexPath ip = table_->indexPathForCell(this);
    if (reordering_) {
        reordering_ = false;
        // The release point is mapped into the table's content view to find the target row.
        // Dropping outside any row, or on the row itself, moves nothing.
        const QPoint inContent = table_->contentView()->mapFrom(this, p);
        IndexPath to = table_->indexPathForRowAtPoint(inContent);
        if (ip.isValid() && to.isValid() && to != ip)
            table_->moveRowFromUser(ip, to);
        return;
    }
    if (dragging_) {
        dragging_ = false;
        table_->endDragging();
        return;
    }
    if (swiping_) {
        swiping_ = false;
        // A leftward travel of more than 40 px reveals the actions; anything shorter closes any
        // open row.
        if (g.x() - pressGlobal_.x() < -40)
            table_->swipeRowAtIndexPath(ip);
        else
            table_->hideSwipedRow();
        return;
    }
    if (onEditControl_) {
        table_->swipeRowAtIndexPath(ip);
        return;
    }
    // Only a release inside the cell counts as a tap, so sliding off the row cancels it.
    if (rect().contains(p))
        table_->tapRowAtIndexPath(ip);
}

void TableViewCell::contextMenuEvent(QContextMenuEvent* e)
{
    if (!table_)
        return;
    // Forwarded with the global position so the table can open the menu at the pointer.
    table_->showContextMenuForRowAtIndexPath(table_->indexPathForCell(this), e->globalPos());
}

} // namespace ui
