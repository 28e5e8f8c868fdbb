#pragma once
#include "files/AbstractFileDataSource.h"

#include "platform/foundation/Job.h"

#include <QStringList>

// The store over a local folder (in practice Documents). Every operation does its file
// work on the shared work pool and completes on the main thread, so the GUI thread never
// waits on a walk or a copy. Names the store picks never overwrite: each target name is
// taken with an operation that refuses an existing one, then the next count, for a
// bounded number of tries. A link to a folder lists as a folder (sized by what lies below
// the folder it leads to); below that, listings, sizes and walks never follow symbolic
// links, and every change acts on a link itself, never on what it leads to. A folder to
// work in (currDir, a target) may be a link, as Documents itself may be. Errors name the
// entry and the cause in words, never a full path.
class LocalFileDataSource : public AbstractFileDataSource {
public:
    static std::unique_ptr<LocalFileDataSource> initWithRoot_withOnlyDir(const QString& root, bool onlyDir);
    ~LocalFileDataSource() override;   // cancels a listing under way

    // Names a listing leaves out (compared exactly). The program's own scratch files
    // (fnd::ScratchFile) are left out too.
    static const QStringList& hiddenNames();

    // Every file below `folder`, as full paths in the order listings show them (a folder's
    // files by name, then each of its sub-folders in turn), for work that takes a chosen
    // folder whole. The folder itself may be a link (a chosen one stands for what it leads
    // to); below it no link is entered or taken, so the walk ends and stays inside, as zip
    // creation does. Pipes, sockets, devices and the names listings hide are left out. A
    // folder on the way that cannot be read (no permission to list it or to look at what it
    // holds, no descriptor left) is an error that names it, not a folder left out. Any
    // depth is walked, but a file whose path passes what a path may hold fails the whole
    // (its path could not open it). Any thread; stops early once the token is cancelled.
    static fnd::ErrorRef filesBelow(const QString& folder, const fnd::CancelToken& token, QStringList* files);

    std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const override;
    // Lists and sizes on the pool (folder sizes in parallel). A Documents root that cannot
    // be reached (a link whose disk is gone) is said, as every other operation says it; a
    // folder that cannot be read (no permission to open it or to look at its entries, a
    // loop of links, gone) is said by its name and why, never listed as an empty folder.
    // Sizes count what can be read. A store serves one listing at a time: a new listing, or
    // the store's end, cancels the one under way, which then completes with an ECANCELED error.
    void doListFile(ListCompletion complete) override;
    // Not used by any screen: completes with no records and an ENOTSUP error.
    void navigateToPath_complete(const QString& path, ListCompletion complete) override;
    // `name` must be one safe name (no "/", not "." or "..", no NUL) and not one of the
    // program's scratch names, which listings hide; a taken name gets " (1)", " (2)"...
    // Creates currDir() when missing.
    void makePath_complete(const QString& name, Done complete) override;
    // `name` must be one safe name, not a scratch name; fails when it is taken.
    void renamePath_toNewName_complete(const QString& path, const QString& name, Done complete) override;
    // `toPath` must be an existing folder (an empty path or one holding a NUL is refused).
    // Records: copies (" Copy(n)"); inside a copied folder, pipes, sockets and devices are
    // skipped (no data to copy; a pipe would block the copy), and one given as the item is
    // refused. Photo assets: a movie the QuickTime family carries (mp4, mov, m4v, 3gp) and
    // photos are copied as they are; other movies are remuxed into a .mov. Songs: the song
    // file as stored, named by its title.
    void copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    // Records move (" Move(n)"), across file systems by copy and remove; library items
    // are copied as copyFile does and stay in the library.
    void moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    // Records copy; assets write their bytes under their file name; songs as stored,
    // named by their title. Write failures are reported.
    void duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void removeFile_complete(const FileItem& item, Done complete) override;
    void removeFolder_complete(const FileItem& item, Done complete) override;

    // Writes the text as UTF-8 to the path, replacing a file there; completes with the
    // write's error or none.
    bool supportsMakeFile() const override { return true; }
    void makeFile_withContent_complete(const QString& path, const QString& text, Done complete) override;

private:
    LocalFileDataSource() = default;
    // Runs work on the pool, then the completion on the main thread; with a Documents root
    // that cannot be reached, only says so.
    void runInBackground(std::function<fnd::ErrorRef(const fnd::CancelToken&)> work, Done complete) const;

    fnd::CancelToken listing_;   // the listing under way (main thread only)
};
