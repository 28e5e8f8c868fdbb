#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The browser's visited pages, newest first, at most 20, one per address; entries are
// {"title", "url"}. One list for the program, kept in user defaults. Main thread only.
class DropBoxBrowserHistory {
public:
    static inline const QString kDefaultsKey = QStringLiteral("DROPBOX_HISTOY_OBJ");
    static constexpr int kLimit = 20;

    static QVariantList& list();
    static bool existed(const QVariantMap& entry);
    // Adds a visit at the front and saves; an address already listed, or an empty title,
    // changes nothing.
    static void add(const QVariantMap& entry);
    static void remove(const QVariantMap& entry);   // not saved
    static void removeAll();                        // not saved
    // Reads the stored list (called once at launch); anything but a list leaves it empty.
    static void load();
    static void save();
};
