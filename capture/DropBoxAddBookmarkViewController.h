#pragma once
#include "capture/DropBoxBookmarkObject.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class DropBoxAddBookmarkViewController;
class DropBoxAddBookmarkDelegate {
public:
    virtual ~DropBoxAddBookmarkDelegate() = default;
    virtual void dismissAddBookmMarkViewController(DropBoxAddBookmarkViewController*) = 0;
};

// Adds `bookmark` under the typed name unless its address is stored already. One Save is
// one save and one report, however the editing ended.
class DropBoxAddBookmarkViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TextFieldDelegate {
    Q_OBJECT
public:
    explicit DropBoxAddBookmarkViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}

    // At launch: the default bookmarks when none are stored.
    static void load() { DropBoxBookmarkObject::seedDefaults(); }

    DropBoxAddBookmarkDelegate* delegate() const { return delegate_; }
    void setDelegate(DropBoxAddBookmarkDelegate* d) { delegate_ = d; }
    DropBoxBookmarkRef bookmark() const { return bookmark_; }
    void setBookmark(DropBoxBookmarkRef b) { bookmark_ = std::move(b); }
    void setBookmark_url(const QString& name, const QUrl& url);
    ui::TextField* nameTextField() const { return nameTextField_; }
    const DropBoxBookmarkObject::List& bookmarksArray() const { return bookmarksArray_; }

    // False when the address is no http(s) address (nothing is added then).
    bool saveAction();
    void cancelAction();
    void saveBookmarks();
    void setupDefault() {}

    void viewDidLoad() override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return 2; }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    bool textFieldShouldReturn(ui::TextField*) override;
    void textFieldDidEndEditing(ui::TextField*) override;

private:
    DropBoxAddBookmarkDelegate* delegate_ = nullptr;
    DropBoxBookmarkRef bookmark_;
    DropBoxBookmarkObject::List bookmarksArray_;
    ui::TableView* tableView_ = nullptr;
    ui::TextField* nameTextField_ = nullptr;
    bool saving_ = false, saved_ = false;
};
