/*
 * Builds a table cell whose whole area is a toolbar that resizes with it, holding the given
 * buttons spread evenly by flexible spaces.
 */
#include "shell/MenuTableViewCell.h"

MenuTableViewCell* MenuTableViewCell::initWithItems(const QList<ui::BarButtonItem*>& items)
{
    auto* cell = new MenuTableViewCell;
    auto* bar = new ui::Toolbar(cell);
    bar->setGeometry(0, 0, cell->width(), cell->height());
    bar->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // One flexible space shared by every gap.
    auto* space = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace,
                                                                               nullptr, nullptr);
    space->setParent(bar);
    // For items A and B the list becomes space, A, space, B, space; with no items it is the single
    // space alone.
    QList<ui::BarButtonItem*> all{space};
    for (ui::BarButtonItem* i : items)
        all << i << space;
    bar->setItems(all);
    bar->show();
    cell->toolbar_ = bar;
    return cell;
}
