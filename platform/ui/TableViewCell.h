/*
 * Declares the table row cell, its style enums, and the action record used both for swipe buttons
 * and context-menu entries. TableView is a friend: it sets the cell's table pointer and EditMarks
 * through setTableState and opens or closes revealed buttons through showActions and hideActions.
 */
#pragma once
#include "platform/ui/Control.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <QPointer>
#include <functional>

namespace ui {

class TableView;

enum class CellStyle { Default, Value1, Value2, Subtitle };
enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class CellSelectionStyle { None, Blue, Gray, Default };
enum class EditingStyle { None, Delete, Insert };
enum class RowActionStyle { Default, Destructive, Normal };

// One button revealed by swiping a row (or one entry of a row's context menu).
struct TableViewRowAction {
    using Handler = std::function<void(const TableViewRowAction& action, const IndexPath& indexPath)>;
    RowActionStyle style = RowActionStyle::Default;
    QString title;
    QColor backgroundColor;     // invalid: red for destructive, grey otherwise
    // Called with the action itself and the row it was triggered on.
    Handler handler;
    static TableViewRowAction rowActionWithStyle_title_handler(RowActionStyle style, const QString& title, Handler h)
    {
        // The colour is left invalid, so the style's default colour applies.
        return {style, title, QColor(), std::move(h)};
    }
};

// A table row: an image, a text and a detail text in one of UIKit's four styles, an
// accessory (or accessory view), selection and editing marks, and revealed actions.
class TableViewCell : public View {
    Q_OBJECT
public:
    explicit TableViewCell(CellStyle style = CellStyle::Default, const QString& reuseIdentifier = QString(),
                           QWidget* parent = nullptr);
    static TableViewCell* initWithStyle_reuseIdentifier(CellStyle style, const QString& id)
    {
        // The cell has no parent, so whoever inserts it into a widget tree takes ownership.
        return new TableViewCell(style, id);
    }

    CellStyle style() const { return style_; }
    QString reuseIdentifier() const { return reuseId_; }
    View* contentView() const { return content_; }
    ImageView* imageView() const { return image_; }
    Label* textLabel() const { return text_; }
    Label* detailTextLabel() const { return detail_; }
    AccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(AccessoryType a);
    QWidget* accessoryView() const { return accessoryView_; }
    void setAccessoryView(QWidget* v);
    CellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(CellSelectionStyle s) { selectionStyle_ = s; }
    QColor selectedBackgroundColor() const { return selectedColor_; }
    void setSelectedBackgroundColor(const QColor& c) { selectedColor_ = c; }
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& e);

    bool isSelected() const { return selected_; }
    void setSelected(bool s) { setSelected_animated(s, false); }
    // The base versions store the flag and repaint, so an override should call them or the getters
    // go stale.
    virtual void setSelected_animated(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted_animated(bool highlighted, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing_animated(bool editing, bool animated);
    // Called before the table hands out the cell again.
    virtual void prepareForReuse();

    // The table this cell is showing in (null while it waits for reuse).
    TableView* tableView() const;
    // Revealed row actions (swipe); empty when closed.
    QStringList revealedActionTitles() const;
    // Out of range yields null rather than failing.
    Button* revealedActionButton(int i) const { return actionButtons_.value(i); }
    // Null until a type with an info button is first set.
    Button* accessoryButton() const { return accessoryButton_; }

    void layoutSubviews() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    friend class TableView;
    // Set by the table. style picks the left edit control, canMove adds the reorder handle,
    // multiSelect swaps in the selection circle and drops the fill, and checkWhenSelected marks
    // selected rows outside editing with a check instead of a fill.
    struct EditMarks {
        EditingStyle style = EditingStyle::None;
        bool canMove = false;
        bool multiSelect = false;
        bool checkWhenSelected = false;
    };
    void setTableState(TableView* t, const EditMarks& m);
    void showActions(const QList<TableViewRowAction>& actions, std::function<void(int)> onTap);
    void hideActions();
    int actionsWidth() const;
    QRect editControlRect() const;
    QRect reorderRect() const;

    CellStyle style_;
    QString reuseId_;
    View* content_;
    ImageView* image_;
    Label* text_;
    Label* detail_;
    AccessoryType accessory_ = AccessoryType::None;
    // A QPointer, so a view deleted elsewhere reads as null instead of dangling.
    QPointer<QWidget> accessoryView_;
    Button* accessoryButton_ = nullptr;
    CellSelectionStyle selectionStyle_ = CellSelectionStyle::Default;
    QColor selectedColor_ = QColor(217, 217, 217);
    EdgeInsets separatorInset_{0, 15, 0, 0};
    bool selected_ = false, highlighted_ = false, editing_ = false;
    EditMarks marks_;
    // Null while the cell belongs to no table, or once the table is destroyed.
    QPointer<TableView> table_;
    QList<Button*> actionButtons_;
    // How far the content is moved left; equals the total button width while actions are open and
    // 0 otherwise.
    int swipeShift_ = 0;
    // Set only when layoutSubviews hid the view for the handle, so only that hide is undone.
    bool accessoryHiddenForReorder_ = false;
    // Mouse tracking.
    QPoint pressPos_, pressGlobal_, lastPos_;
    // pressPos_ is local, for handle and control hit tests. The global points stay valid while the
    // cell moves under a scrolling table.
    bool pressed_ = false, dragging_ = false, swiping_ = false, reordering_ = false, onEditControl_ = false;
};

} // namespace ui
