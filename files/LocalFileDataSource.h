#pragma once
#include "files/AbstractFileDataSource.h"

#include <QStringList>

// The store over a local folder (in practice Documents). Listings run on the caller's
// thread; every change runs on the global queue and completes on the main thread. Names
// the store picks never overwrite: each target
// name is taken with an operation that refuses an existing one, then the next count.
// Listings, sizes and walks never follow symbolic links.
class LocalFileDataSource : public AbstractFileDataSource {
public:
    static std::unique_ptr<LocalFileDataSource> initWithRoot_withOnlyDir(const QString& root, bool onlyDir);

    // Names a listing leaves out (compared exactly).
    static const QStringList& hiddenNames();
    // The program's own scratch files (".rbx-….part": a zip being written, an entry being
    // extracted) are not the user's and are left out of listings too.
    static bool isWorkingFileName(const QString& name);

    std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const override;
    // Completes before returning, never with an error (an unreadable folder lists empty).
    void doListFile(ListCompletion complete) override;
    // Not used by any screen: does nothing and never completes.
    void navigateToPath_complete(const QString& path, ListCompletion complete) override;
    // `name` must be one safe name (no "/", not "." or "..", no NUL); a taken name gets
    // " (1)", " (2)"... Creates currDir() when missing.
    void makePath_complete(const QString& name, Done complete) override;
    // `name` must be one safe name; fails when it is taken.
    void renamePath_toNewName_complete(const QString& path, const QString& name, Done complete) override;
    // Records: copies (" Copy(n)"). Photo assets: a movie the QuickTime family carries
    // (mp4, mov, m4v, 3gp) and photos are copied as they are; other movies are remuxed
    // into a .mov. Songs: the song file as stored, named by its title.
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

    // Writes the text as UTF-8 to the path, replacing a file there; completes at once on
    // the caller's thread with the write's error or none.
    bool supportsMakeFile() const override { return true; }
    void makeFile_withContent_complete(const QString& path, const QString& text, Done complete) override;

private:
    LocalFileDataSource() = default;
    // Runs work on the global queue, then the completion on the main thread.
    static void runInBackground(std::function<fnd::ErrorRef()> work, Done complete);
};
