/*
 * Declares the history screen, which keeps the base's default cell style and empty reuse
 * identifier, so every row gets a newly built cell.
 */
#pragma once
#include "media-library/VideoItemListViewController.h"

// The played history (at most ten items, oldest first).
class VideoHistoryViewController : public VideoItemListViewController {
    Q_OBJECT
public:
    explicit VideoHistoryViewController(QObject* parent = nullptr);
    static VideoHistoryViewController* initWithTitle(const QString& title);

protected:
    QVariantList& storeList() const override;
    void storeSave() const override;
    QString rowText(const QVariantMap& item) const override;
};
