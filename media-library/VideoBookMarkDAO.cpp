/*
 * Forwards every bookmark call to one item store kept under "_bookmark", so all the static calls
 * share the same list and saved state.
 */
#include "media-library/VideoBookMarkDAO.h"

#include "media-library/VideoItemStore.h"

namespace {
VideoItemStore& store()
{
    // Built on the first call of any wrapper and kept for the run, so load, save and list all act
    // on this one store.
    static VideoItemStore s(QStringLiteral("_bookmark"), 0);
    return s;
}
} // namespace

QVariantList& VideoBookMarkDAO::list() { return store().list(); }
bool VideoBookMarkDAO::existed(const QVariantMap& item) { return store().existed(item); }
bool VideoBookMarkDAO::existedTitle(const QString& text) { return store().existedTitle(text); }
void VideoBookMarkDAO::add(const QVariantMap& item) { store().add(item); }
void VideoBookMarkDAO::remove(const QVariantMap& item) { store().remove(item); }
void VideoBookMarkDAO::load() { store().load(); }
void VideoBookMarkDAO::save() { store().save(); }
