/*
 * Implements a drop-down menu of icons. The data source turns image names into rows tinted with
 * the key window's colour, and the menu is a table view that shows them. The popIn entry points
 * turn an anchor into a rectangle in a container, which popIn sizes to the row count and slides
 * out from behind the anchor. hide slides the menu back and detaches it. A tapped row's index goes
 * to the shared delegate.
 */
#include "shell/MLPPopupMenu.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Bars.h"
#include "platform/foundation/Resources.h"
#include "shell/UIImage.h"
#include "platform/ui/Window.h"

MLPPopupMenuDataSource* MLPPopupMenuDataSource::initWithItems(const QStringList& imageNames)
{
    auto* ds = new MLPPopupMenuDataSource;
    ds->listItems_ = imageNames;
    return ds;
}

ui::TableViewCell* MLPPopupMenuDataSource::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                           const ui::IndexPath& indexPath)
{
    ui::TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("Cell"));
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("Cell"));
    cell->setBackgroundColor(Qt::white);
    cell->imageView()->setBackgroundColor(Qt::transparent);
    ui::Window* key = ui::Window::keyWindow();
    // The key window's tint colour, or black when there is no key window or its tint is invalid.
    const QColor tint = key && key->tintColor().isValid() ? key->tintColor() : QColor(Qt::black);
    cell->imageView()->setImage(UIImage::imageWithOverlayColor(fnd::resourceImage(listItems_.value(indexPath.row)), tint));
    cell->layoutSubviews();
    return cell;
}

MLPPopupMenu* MLPPopupMenu::initWithDataSource_andDelegate(ui::TableViewDataSource* dataSource,
                                                           std::shared_ptr<MLPPopupMenuDelegate> delegate)
{
    auto* m = new MLPPopupMenu;
    m->setScrollEnabled(false);
    m->setDataSource(dataSource);
    // The menu is its own table delegate, so a tap reaches tableView_didSelectRowAtIndexPath,
    // which passes the row on to mainDelegate_.
    m->ui::TableView::setDelegate(m);
    m->mainDelegate_ = std::move(delegate);
    m->setSeparatorStyle(ui::SeparatorStyle::None);
    m->setSeparatorInset({0, 0, 0, 0});
    m->setShowsVerticalScrollIndicator(false);
    // Empty until popIn gives it a frame.
    m->resize(0, 0);
    return m;
}

int MLPPopupMenu::menuHeight()
{
    auto* ds = dataSource();
    // Row height times the rows of section 0: 3 rows of 44 give 132, and no data source gives 0.
    return rowHeight() * (ds ? ds->tableView_numberOfRowsInSection(this, 0) : 0);
}

void MLPPopupMenu::popInWithEvent(QWidget* touchedView)
{
    if (!touchedView || !touchedView->parentWidget())
        return;
    QWidget* sup = touchedView->parentWidget();
    // Inside a navigation bar, the menu goes into the bar's parent and is stacked beneath the bar.
    if (qobject_cast<ui::NavigationBar*>(sup) && sup->parentWidget()) {
        setParent(sup->parentWidget());
        stackUnder(sup);
        show();
    }
    popInView(touchedView);
}

void MLPPopupMenu::popInBarButtonItem(ui::BarButtonItem* item)
{
    if (item && item->view())
        popInWithEvent(item->view());
}

void MLPPopupMenu::popInTabBar_forItemAtIndex(ui::TabBar* tabBar, int index)
{
    if (!tabBar || !tabBar->parentWidget())
        return;
    // itemRect is in the tab bar's own coordinates. Adding the bar's position moves it into the
    // bar's parent, where the menu is placed.
    QRect r = tabBar->itemRect(index).translated(tabBar->pos());
    popIn(r, tabBar->parentWidget(), tabBar, 0, true);
}

void MLPPopupMenu::popInView_andPadding(QWidget* anchor, int padding)
{
    if (!anchor || !anchor->parentWidget())
        return;
    QWidget* sup = anchor->parentWidget();
    const bool bar = qobject_cast<ui::NavigationBar*>(sup) || qobject_cast<ui::TabBar*>(sup);
    if (bar && sup->parentWidget()) {
        // The anchor's rectangle is moved into the bar's parent, where the menu is placed.
        QRect r(sup->mapTo(sup->parentWidget(), anchor->pos()), anchor->size());
        if (qobject_cast<ui::TabBar*>(sup))
            r.moveTop(sup->y());
        popIn(r, sup->parentWidget(), sup, padding, true);
    } else {
        popIn(anchor->geometry(), sup, anchor, padding, false);
    }
}

void MLPPopupMenu::popIn(const QRect& anchor, QWidget* container, QWidget* below, int padding, bool)
{
    reloadData();
    const int h = menuHeight();
    // Padding narrows the menu evenly: an anchor at x 50 with width 100 and padding 20 gives x 60
    // and width 80.
    const int x = anchor.x() + padding / 2;
    const int w = anchor.width() - padding;
    // The menu starts over the anchor and slides by its own height. With the anchor at y 400, 44
    // high, and h 120, direction 0 moves it from 400 up to 280; otherwise it moves from 324 down
    // to 444.
    const int y = direction_ == 0 ? anchor.y() : anchor.y() + anchor.height() - h;
    // A menu already out in the same container is only moved. Otherwise it is reparented and
    // stacked under `below`, so it appears to come out from behind it.
    if (!isPopped() || parentWidget() != container) {
        setParent(container);
        stackUnder(below);
    }
    setGeometry(x, y, w, h);
    show();
    reloadData();
    const int from = y, to = direction_ == 0 ? y - h : y + h;
    QPointer<MLPPopupMenu> self(this);
    // The guarded pointer makes animation frames do nothing once the menu is deleted.
    ui::animate(this, 0.3, [self, x, from, to](double t) {
        if (self)
            self->move(x, from + int((to - from) * t));
    });
}

void MLPPopupMenu::hide()
{
    // A menu that is not out is hidden at once, with no animation.
    if (!isPopped()) {
        QWidget::hide();
        return;
    }
    const int h = menuHeight();
    const QPoint from = pos();
    // Back the way popIn moved it: down by its height for direction 0, up otherwise.
    const QPoint to = from + QPoint(0, direction_ == 0 ? h : -h);
    QPointer<MLPPopupMenu> self(this);
    ui::animate(this, 0.3, [self, from, to](double t) {
        if (self)
            self->move(from + (to - from) * t);
    }, [self] {
        if (self) {
            self->QWidget::hide();
            // Detached at the end, so the next popIn always reparents it.
            self->setParent(nullptr);
        }
    });
}

void MLPPopupMenu::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& indexPath)
{
    if (mainDelegate_)
        mainDelegate_->MLPPopupMenuDidSelected(indexPath.row);
    // Deselected after the delegate is told, so no row stays highlighted.
    deselectRowAtIndexPath_animated(indexPath, true);
}
