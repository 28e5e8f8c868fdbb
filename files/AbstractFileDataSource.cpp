/*
 * Holds the store state every data source shares (root, current folder, only-folders flag), each
 * read and written under stateMutex_ so a reader never sees a half-set value. It also reads an
 * item's handle from its record and gives the optional operations empty bodies.
 */
#include "files/AbstractFileDataSource.h"

// The handle is whatever the item's record holds under FileRecord::cloudpath, turned into a
// string.
QString FileItem::cloudpath() const { return record.value(FileRecord::cloudpath).toString(); }

bool AbstractFileDataSource::isLoadOnlyDir() const
{
    std::lock_guard<std::mutex> g(stateMutex_);
    return isLoadOnlyDir_;
}

void AbstractFileDataSource::setIsLoadOnlyDir(bool only)
{
    std::lock_guard<std::mutex> g(stateMutex_);
    isLoadOnlyDir_ = only;
}

QString AbstractFileDataSource::root() const
{
    std::lock_guard<std::mutex> g(stateMutex_);
    return root_;
}

void AbstractFileDataSource::setRoot(const QString& root)
{
    std::lock_guard<std::mutex> g(stateMutex_);
    root_ = root;
}

QString AbstractFileDataSource::currDir() const
{
    // The value is returned while the lock is still held, so a concurrent setCurrDir cannot change
    // it partway through.
    std::lock_guard<std::mutex> g(stateMutex_);
    return currDir_;
}

void AbstractFileDataSource::setCurrDir(const QString& dir)
{
    std::lock_guard<std::mutex> g(stateMutex_);
    currDir_ = dir;
}

// The optional operations' defaults: stores that do not answer them never get called.
void AbstractFileDataSource::makeStreamableUrl_complete(const QString&, std::function<void(const QString&)>) {}
void AbstractFileDataSource::makeDownloadURLRequest_complete(const QString&, std::function<void(const QNetworkRequest&)>) {}
void AbstractFileDataSource::makeFile_withContent_complete(const QString&, const QString&, Done) {}
