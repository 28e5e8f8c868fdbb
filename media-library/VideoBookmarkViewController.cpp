/*
 * Binds the shared video-item list screen to the bookmark store. The base class asks storeList()
 * for rows and storeSave() to persist them, and this class answers with the bookmark DAO's array
 * and save. It names each row by its title or id and right-aligns the text.
 */
#include "media-library/VideoBookmarkViewController.h"

#include "media-library/VideoBookMarkDAO.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/TableViewCell.h"

VideoBookmarkViewController::VideoBookmarkViewController(QObject* parent) : VideoItemListViewController(parent)
{
    setTitle(fnd::L("Bookmark"));
    // Loading here fills the bookmark array before the table first asks storeList() for rows.
    VideoBookMarkDAO::load();
}

VideoBookmarkViewController* VideoBookmarkViewController::initWithTitle(const QString& title)
{
    // The object has no parent, so the caller owns it; the title set here replaces the localized
    // default from the constructor.
    auto* vc = new VideoBookmarkViewController;
    vc->setTitle(title);
    return vc;
}

QVariantList& VideoBookmarkViewController::storeList() const { return VideoBookMarkDAO::list(); }
void VideoBookmarkViewController::storeSave() const { VideoBookMarkDAO::save(); }
QString VideoBookmarkViewController::rowText(const QVariantMap& item) const { return videoItemTitleOrId(item); }
void VideoBookmarkViewController::styleCell(ui::TableViewCell* cell) const
{
    cell->textLabel()->setTextAlignment(ui::TextAlignment::Right);
}
