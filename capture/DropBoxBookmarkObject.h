#pragma once
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

// One bookmark: a name and an address. Lists of them are stored whole under
// "DROPBOX_BOOKMARK_OBJ" in display order.
class DropBoxBookmarkObject {
public:
    static inline const QString kDefaultsKey = QStringLiteral("DROPBOX_BOOKMARK_OBJ");

    static std::shared_ptr<DropBoxBookmarkObject> initWithName_andURL(const QString& name, const QUrl& url);

    QString name() const { return name_; }
    void setName(const QString& n) { name_ = n; }
    QUrl url() const { return url_; }
    void setUrl(const QUrl& u) { url_ = u; }

    // The archive: a JSON array of {"name", "url"}.
    using List = QList<std::shared_ptr<DropBoxBookmarkObject>>;
    static QByteArray archive(const List& list);
    static List unarchive(const QByteArray& data);
    // The stored list (empty when none is stored or it cannot be read).
    static List loadBookmarks();
    static void saveBookmarks(const List& list);
    // At launch: stores the three default bookmarks when nothing is stored yet (a stored
    // empty list is left alone).
    static void seedDefaults();

private:
    QString name_;
    QUrl url_;
};
using DropBoxBookmarkRef = std::shared_ptr<DropBoxBookmarkObject>;
