/*
 * Declares the bookmark screen: the list body's store hooks bound to bookmarks, right-aligned
 * cells, and a fixed reuse identifier.
 */
#pragma once
#include "media-library/VideoItemListViewController.h"

// The bookmarks, in the order added.
class VideoBookmarkViewController : public VideoItemListViewController {
    Q_OBJECT
public:
    explicit VideoBookmarkViewController(QObject* parent = nullptr);
    static VideoBookmarkViewController* initWithTitle(const QString& title);

protected:
    QVariantList& storeList() const override;
    void storeSave() const override;
    QString rowText(const QVariantMap& item) const override;
    void styleCell(ui::TableViewCell* cell) const override;
    // Because this is non-empty, the base's cellForRow tries to dequeue a cell before building a
    // new one.
    QString reuseIdentifier() const override { return QStringLiteral("cellReuseIdentifierBookmark"); }
};
