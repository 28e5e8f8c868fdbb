/*
 * Binds the shared list screen to the history store. Rows come from the history DAO's array and
 * saves go to its save. Each row shows the item's title or id, indented by leading spaces.
 */
#include "media-library/VideoHistoryViewController.h"

#include "media-library/VideoHistoryDAO.h"

#include "platform/foundation/Localization.h"

VideoHistoryViewController::VideoHistoryViewController(QObject* parent) : VideoItemListViewController(parent)
{
    setTitle(fnd::L("History"));
    // Fills the history array before the table first asks for rows.
    VideoHistoryDAO::load();
}

VideoHistoryViewController* VideoHistoryViewController::initWithTitle(const QString& title)
{
    auto* vc = new VideoHistoryViewController;
    // The object has no parent, so the caller owns it.
    vc->setTitle(title);
    return vc;
}

QVariantList& VideoHistoryViewController::storeList() const { return VideoHistoryDAO::list(); }
void VideoHistoryViewController::storeSave() const { VideoHistoryDAO::save(); }
QString VideoHistoryViewController::rowText(const QVariantMap& item) const
{
    return QStringLiteral("        %1").arg(videoItemTitleOrId(item));
}
