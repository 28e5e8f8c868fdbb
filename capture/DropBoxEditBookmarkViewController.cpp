/*
 * Shows a bookmark's name and address in two text fields placed in a two-row grouped table, and
 * writes them back into that bookmark object. viewDidLoad makes both fields once; each cell
 * request moves the matching field into the new cell and refills it from the bookmark. save runs
 * on Return, just before the screen pops itself, and again whenever the view is about to
 * disappear.
 */
#include "capture/DropBoxEditBookmarkViewController.h"

#include "capture/DropBoxBrowserViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace {
// Both fields get the same frame; which cell a field sits in decides which row it shows in.
ui::TextField* makeField(ui::TextFieldDelegate* d)
{
    auto* f = new ui::TextField;
    f->setGeometry(20, 10, 280, 30);
    f->setTextColor(QColor(50, 79, 133));
    f->setClearButtonMode(ui::ClearButtonMode::WhileEditing);
    f->setDelegate(d);
    return f;
}
} // namespace

void DropBoxEditBookmarkViewController::viewDidLoad()
{
    setPreferredContentSize(QSize(320, 400));
    tableView_ = new ui::TableView(ui::TableViewStyle::Grouped, view());
    tableView_->setGeometry(view()->rect());
    tableView_->setDataSource(this);
    setTitle(QStringLiteral("Edit Bookmark"));
    nameTextField_ = makeField(this);
    urlTextField_ = makeField(this);
}

ui::TableViewCell* DropBoxEditBookmarkViewController::tableView_cellForRowAtIndexPath(ui::TableView*,
                                                                                     const ui::IndexPath& ip)
{
    // Row 0 holds the name and every other row the address; the header fixes the count at two.
    auto* cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Default,
                                                                  ip.row == 0 ? "textFieldCell" : "urlCell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    ui::TextField* f = ip.row == 0 ? nameTextField_ : urlTextField_;
    // The text comes from the bookmark each time a cell is built, so a field shows the stored
    // value until save writes the typed one.
    if (bookmark_)
        f->setText(ip.row == 0 ? bookmark_->name() : bookmark_->url().toString());
    f->setParent(cell);
    f->show();
    return cell;
}

// A text that is no http(s) address leaves the bookmark without one: the browser would
// refuse it anyway.
void DropBoxEditBookmarkViewController::save()
{
    if (!bookmark_ || !nameTextField_)
        return;
    nameTextField_->resignFirstResponder();
    bookmark_->setName(nameTextField_->text());
    const QUrl u(urlTextField_->text().trimmed(), QUrl::StrictMode);
    bookmark_->setUrl(DropBoxBrowserViewController::isAllowedURL(u) ? u : QUrl());
}

bool DropBoxEditBookmarkViewController::textFieldShouldReturn(ui::TextField* f)
{
    f->resignFirstResponder();
    save();
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    return false;
}

// The fields already show the bookmark; typing starts in the name.
void DropBoxEditBookmarkViewController::viewDidAppear(bool)
{
    if (nameTextField_)
        nameTextField_->becomeFirstResponder();
}

void DropBoxEditBookmarkViewController::viewWillDisappear(bool)
{
    // Also covers leaving by Back, where textFieldShouldReturn never runs; after a Return, save
    // runs a second time with the same text.
    save();
}
