/*
 * Keeps the playlist records in one process-wide list that is filled from the user defaults on
 * first use and written back whole on each save. Every accessor goes through ensure(), which loads
 * when nothing is in memory, so callers always get a loaded list. Records are matched by their
 * "title" value, and the first match wins. add and setPlaylist_forName write at once; remove
 * changes only memory until something calls save().
 */
#include "media-library/VideoPlaylistDAO.h"

#include "media-library/VideoItemStore.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"

#include <optional>

namespace {
const QString kKey = QStringLiteral("_playlist-reel-box-key");
const QString kTitle = QStringLiteral("title");
const QString kList = QStringLiteral("list");

// A function-local static, built on the first call. An empty optional means "not loaded yet",
// which is kept apart from a loaded list that is empty.
std::optional<QVariantList>& memory()
{
    static std::optional<QVariantList> m;
    return m;
}

QVariantList& ensure()
{
    // load() assigns memory() on both of its paths, so the dereference below always has a value.
    if (!memory())
        VideoPlaylistDAO::load();
    return *memory();
}

// A linear scan that returns the first record whose title equals the text, or -1. When two records
// share a title, only the first can be found.
int indexOfTitle(const QString& title)
{
    const QVariantList& l = ensure();
    for (int i = 0; i < l.size(); ++i)
        if (l[i].toMap().value(kTitle).toString() == title)
            return i;
    return -1;
}
} // namespace

QVariantList& VideoPlaylistDAO::list() { return ensure(); }

// mid() stops at the end, so a list of four records gives all four and an empty list gives an
// empty one.
QVariantList VideoPlaylistDAO::topList() { return ensure().mid(0, 10); }

bool VideoPlaylistDAO::existed(const QVariantMap& record) { return indexOfTitle(record.value(kTitle).toString()) >= 0; }

// True when the text starts with the video id of any item in any playlist, not only when the two
// are equal.
bool VideoPlaylistDAO::existedTitle(const QString& text)
{
    for (const QVariant& r : ensure())
        for (const QVariant& item : r.toMap().value(kList).toList())
            if (text.startsWith(videoIdOf(item)))
                return true;
    return false;
}

bool VideoPlaylistDAO::existed_inPlayList(const QVariantMap& item, const QString& title)
{
    const QString id = videoIdOf(item);
    for (const QVariant& v : playlistForName(title))
        if (videoIdOf(v) == id)
            return true;
    return false;
}

QVariantList VideoPlaylistDAO::playlistForName(const QString& title)
{
    const int i = indexOfTitle(title);
    return i < 0 ? QVariantList() : ensure()[i].toMap().value(kList).toList();
}

void VideoPlaylistDAO::setPlaylist_forName(const QVariantList& items, const QString& title)
{
    const int i = indexOfTitle(title);
    if (i < 0)
        return;
    // toMap() returns a copy, so the edited map has to be put back into the list slot before
    // saving.
    QVariantMap r = ensure()[i].toMap();
    r.insert(kList, items);
    ensure()[i] = r;
    save();
}

void VideoPlaylistDAO::add(const QVariantMap& record)
{
    if (existed(record))
        return;
    ensure().append(record);
    save();
}

void VideoPlaylistDAO::remove(const QVariantMap& record)
{
    const int i = indexOfTitle(record.value(kTitle).toString());
    if (i >= 0)
        ensure().removeAt(i);
}

void VideoPlaylistDAO::load()
{
    auto& d = fnd::UserDefaults::standard();
    if (d.contains(kKey)) {
        memory() = d.arrayForKey(kKey);
        return;
    }
    // On a first run, one empty playlist is seeded and stored so the key exists afterwards. A
    // stored empty array takes the branch above and stays empty.
    memory() = QVariantList{QVariantMap{{kTitle, fnd::L("Playlist")}, {kList, QVariantList()}}};
    // save() calls ensure(), which finds memory already set, so it does not enter load() again.
    save();
}

void VideoPlaylistDAO::save()
{
    auto& d = fnd::UserDefaults::standard();
    d.setObject(kKey, ensure());
    d.synchronize();
}
