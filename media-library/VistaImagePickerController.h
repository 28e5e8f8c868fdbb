// VistaImagePickerController is the video picker's container.
#pragma once
#include "files/VistaImagePickerControllerDelegate.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WeakRef.h"

#include <QImage>
#include <QList>
#include <QUrl>
#include <QVariant>

namespace ui {
class BarButtonItem;
}

// The video picker's container: the settings every screen of the picker reads, the chosen
// URLs (which outlive the screens), and the navigation stack whose root is the album list.
// Main thread.
class VistaImagePickerController : public ui::NavigationController {
    Q_OBJECT
public:
    static VistaImagePickerController* picker();

    VistaImagePickerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VistaImagePickerControllerDelegate* d) { delegate_ = d; }
    // 0 all, 1 photos, 2 videos.
    int filterType() const { return filter_; }
    void setFilterType(int f) { filter_ = f; }
    lib::AssetFilter assetFilter() const;
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool m) { multiple_ = m; }
    int minimumNumberOfSelection() const { return minimum_; }
    void setMinimumNumberOfSelection(int n) { minimum_ = n; }
    int maximumNumberOfSelection() const { return maximum_; }   // 0: no maximum
    void setMaximumNumberOfSelection(int n) { maximum_ = n; }
    QString prompt() const { return prompt_; }
    void setPrompt(const QString& p) { prompt_ = p; }
    bool showsNumberOfSelectedAssets() const { return showsNumber_; }
    void setShowsNumberOfSelectedAssets(bool s) { showsNumber_ = s; }
    int numberOfColumnsInPortrait() const { return 4; }
    int numberOfColumnsInLandscape() const { return 7; }
    QList<QUrl>& selectedAssetURLs() { return selected_; }
    std::vector<lib::GroupKind> groupTypes() const
    {
        return {lib::GroupKind::SavedPhotos, lib::GroupKind::PhotoStream, lib::GroupKind::Album};
    }

    // What the album list and the grids share about the chosen set: the toolbar's text
    // (empty, "item_selected" or "items_selected" with the count), whether Done may be
    // pressed, and Done and Cancel themselves (the delegate gets the chosen URLs, or the
    // cancel, when it answers it).
    QString selectionInfo() const;
    bool isMinimumSelectionLimitFulfilled() const;
    void done();
    void cancel();
    // Escape on any of its screens is its Cancel.
    bool dismissWithEscape() override
    {
        auto* d = delegate();
        if (!d || !d->answersDidCancel())
            return false;
        cancel();
        return true;
    }
    // A screen's toolbar: a flexible space, the selection text (a disabled plain item,
    // black in both states, returned in `info`) and a flexible space.
    static QList<ui::BarButtonItem*> selectionToolbarItems(QObject* owner, ui::BarButtonItem** info);

    // A text of the picker's strings table "VistaImagePicker".
    static QString localized(const QString& key);
    // Two overlapping outlined frames on a light ground: an empty album's thumbnail.
    static QImage placeholderImageWithSize(const QSize& size);

private:
    explicit VistaImagePickerController(ui::ViewController* root) : ui::NavigationController(root) {}
    ui::WeakRef<VistaImagePickerControllerDelegate> delegate_;
    int filter_ = 0;
    bool multiple_ = false;
    int minimum_ = 1;
    int maximum_ = 0;
    QString prompt_;
    bool showsNumber_ = false;
    QList<QUrl> selected_;
};
