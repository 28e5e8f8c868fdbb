/*
 * Keeps the program's single history list in a function-local static and stores it in user
 * defaults. add skips duplicate addresses and untitled entries, trims the oldest entries, prepends
 * the new one and saves. remove and removeAll change only memory until the next save.
 */
#include "capture/DropBoxBrowserHistory.h"

#include "platform/foundation/UserDefaults.h"

QVariantList& DropBoxBrowserHistory::list()
{
    static QVariantList entries;
    return entries;
}

bool DropBoxBrowserHistory::existed(const QVariantMap& entry)
{
    const QString url = entry.value("url").toString();
    for (const QVariant& v : list())
        if (v.toMap().value("url").toString() == url)
            return true;
    return false;
}

void DropBoxBrowserHistory::add(const QVariantMap& entry)
{
    if (existed(entry) || entry.value("title").toString().isEmpty())
        return;
    QVariantList& l = list();
    // Trimming happens before the prepend, so the list never ends above kLimit. With 20 entries,
    // the last one is dropped and the new one brings the count back to 20.
    while (l.size() >= kLimit)
        l.removeLast();
    l.prepend(QVariantMap{{"title", entry.value("title").toString()}, {"url", entry.value("url").toString()}});
    save();
}

void DropBoxBrowserHistory::remove(const QVariantMap& entry)
{
    const QString url = entry.value("url").toString();
    QVariantList& l = list();
    for (int i = 0; i < l.size(); ++i)
        if (l[i].toMap().value("url").toString() == url) {
            l.removeAt(i);
            return;
        }
}

void DropBoxBrowserHistory::removeAll()
{
    list().clear();
}

void DropBoxBrowserHistory::load()
{
    const QVariant v = fnd::UserDefaults::standard().objectForKey(kDefaultsKey);
    list().clear();
    // A stored string list passes this check, but its items are not maps, so the loop below skips
    // all of them.
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return;
    for (const QVariant& e : v.toList())
        if (e.typeId() == QMetaType::QVariantMap)
            list() << e;
}

void DropBoxBrowserHistory::save()
{
    fnd::UserDefaults::standard().setObject(kDefaultsKey, list());
    fnd::UserDefaults::standard().synchronize();
}
