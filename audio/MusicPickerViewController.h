#pragma once
#include "platform/foundation/Job.h"
#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <QVariantList>
#include <QVariantMap>

#include <memory>

class MusicPickerViewController;
class MusicPickerButton;

class MusicPickerViewControllerDelegate {
public:
    virtual ~MusicPickerViewControllerDelegate() = default;
    // The ticked song records, in the order they were ticked.
    virtual void musicPicker_didPickMediaItems(MusicPickerViewController* picker, const QVariantList& items) = 0;
};

// Lists the MP3 and M4A files under Documents and the songs of the music library; the user
// ticks any number of them and "Done" hands them to the delegate in tick order. The list is
// read off the GUI thread (a walk that never follows links, and the tags) and shown when
// ready. Song record: {"title", "artist", "album" (own files only), "url"}.
class MusicPickerViewController : public HUDTableViewController {
    Q_OBJECT
public:
    explicit MusicPickerViewController(QObject* parent = nullptr);
    ~MusicPickerViewController() override;

    MusicPickerViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(MusicPickerViewControllerDelegate* d) { delegate_ = d; }
    const QVariantList& arrSelected() const { return arrSelected_; }
    // True once the list has been read.
    bool isLoaded() const { return loaded_; }

    void loadView() override;
    void viewDidLoad() override;

    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;
    double tableView_heightForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& indexPath) override;

    void tapCheck(MusicPickerButton* sender);
    void showCopyAction();

    // The record of one own file, from its tags (any thread).
    static QVariantMap metaForMp3File(const QString& path);
    // Every MP3 and M4A below a folder: hidden entries and links are neither listed nor
    // entered. Any thread; stops early when the token is cancelled.
    static QStringList songFilesUnder(const QString& root, const fnd::CancelToken& token = {});

signals:
    // The list was read and shown.
    void listLoaded();

private:
    ui::WeakRef<MusicPickerViewControllerDelegate> delegate_;
    QVariantList arrSelected_;
    std::shared_ptr<fnd::Job> listing_;
    bool loaded_ = false;
};
