/*
 * Backs the history DAO's static calls with one store object, built on first use and shared by
 * every call; each method forwards to it unchanged.
 */
#include "media-library/VideoHistoryDAO.h"

#include "media-library/VideoItemStore.h"

namespace {
VideoItemStore& store()
{
    // Uses key "_history" with limit 10, so adding an eleventh distinct item drops the oldest
    // first.
    static VideoItemStore s(QStringLiteral("_history"), 10);
    return s;
}
} // namespace

QVariantList& VideoHistoryDAO::list() { return store().list(); }
bool VideoHistoryDAO::existed(const QVariantMap& item) { return store().existed(item); }
bool VideoHistoryDAO::existedTitle(const QString& text) { return store().existedTitle(text); }
void VideoHistoryDAO::add(const QVariantMap& item) { store().add(item); }
void VideoHistoryDAO::remove(const QVariantMap& item) { store().remove(item); }
void VideoHistoryDAO::load() { store().load(); }
void VideoHistoryDAO::save() { store().save(); }
