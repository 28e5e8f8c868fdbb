#pragma once
#include "platform/ui/Bars.h"
#include "platform/ui/TableViewCell.h"

// A cell holding a row of toolbar buttons that share its width evenly.
class MenuTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static MenuTableViewCell* initWithItems(const QList<ui::BarButtonItem*>& items);
    ui::Toolbar* toolbar() const { return toolbar_; }

private:
    MenuTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, QString()) {}
    ui::Toolbar* toolbar_ = nullptr;
};
