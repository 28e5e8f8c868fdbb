/*
 * Builds bookmarks and moves whole lists of them to and from user defaults as compact JSON.
 * saveBookmarks writes the list and synchronizes. loadBookmarks reads it back through unarchive.
 * seedDefaults writes the three defaults only when the key is absent.
 */
#include "capture/DropBoxBookmarkObject.h"

#include "platform/foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::shared_ptr<DropBoxBookmarkObject> DropBoxBookmarkObject::initWithName_andURL(const QString& name, const QUrl& url)
{
    auto b = std::make_shared<DropBoxBookmarkObject>();
    b->name_ = name;
    b->url_ = url;
    return b;
}

QByteArray DropBoxBookmarkObject::archive(const List& list)
{
    QJsonArray a;
    for (const auto& b : list)
        a.append(QJsonObject{{"name", b->name()}, {"url", b->url().toString(QUrl::FullyEncoded)}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

DropBoxBookmarkObject::List DropBoxBookmarkObject::unarchive(const QByteArray& data)
{
    List out;
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    // Data that is not a JSON array gives an empty array, so the result is an empty list. An
    // element that is not an object still yields a bookmark, with an empty name and address.
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        out << initWithName_andURL(o.value("name").toString(), QUrl(o.value("url").toString(), QUrl::StrictMode));
    }
    return out;
}

DropBoxBookmarkObject::List DropBoxBookmarkObject::loadBookmarks()
{
    return unarchive(fnd::UserDefaults::standard().objectForKey(kDefaultsKey).toByteArray());
}

void DropBoxBookmarkObject::saveBookmarks(const List& list)
{
    fnd::UserDefaults::standard().setObject(kDefaultsKey, archive(list));
    fnd::UserDefaults::standard().synchronize();
}

void DropBoxBookmarkObject::seedDefaults()
{
    if (fnd::UserDefaults::standard().contains(kDefaultsKey))
        return;
    saveBookmarks({initWithName_andURL("facebook.com", QUrl("http://facebook.com")),
                   initWithName_andURL("twitter.com", QUrl("http://twitter.com")),
                   initWithName_andURL("Google.com", QUrl("http://google.com"))});
}
