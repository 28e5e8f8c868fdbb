// KelpImagePickerController is the screenshot picker (multi-select, over the photo library).
#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/WeakRef.h"

#include <QVariantList>

class KelpImagePickerController;

// Picked items come back as maps, in the order they were chosen.
inline const QString kPickerMediaType = QStringLiteral("UIImagePickerControllerMediaType");
inline const QString kPickerReferenceURL = QStringLiteral("UIImagePickerControllerReferenceURL");
inline const QString kPickerMediaTypePhoto = QStringLiteral("ALAssetTypePhoto");

// The picker's selection-order register: numbers the chosen items 1, 2, ... in the order
// of choice. Owned by the picker, so two pickers never share numbers. Main thread.
class KelpSelectionOrder {
public:
    bool isOrderingEnabled() const { return ordering_; }
    void setOrderingEnabled(bool on) { ordering_ = on; }
    int count() const { return count_; }
    // The number for an item chosen now.
    int take() { return ++count_; }
    void release() { count_ = count_ > 0 ? count_ - 1 : 0; }
    void clear() { count_ = 0; }

private:
    bool ordering_ = true;
    int count_ = 0;
};

class KelpImagePickerControllerDelegate {
public:
    virtual ~KelpImagePickerControllerDelegate() = default;
    virtual void kelpImagePickerController_didFinishPickingMediaWithInfo(KelpImagePickerController* picker,
                                                                        const QVariantList& info) = 0;
    virtual void kelpImagePickerControllerDidCancel(KelpImagePickerController* picker) = 0;
};

// The multi-select picker over the photo library: its album list first, then the
// screenshots of the chosen album. Main thread only.
class KelpImagePickerController : public ui::NavigationController {
    Q_OBJECT
public:
    // Makes the picker with its album list as the first screen.
    static KelpImagePickerController* picker();

    KelpImagePickerControllerDelegate* imagePickerDelegate() const { return delegate_.get(); }
    void setImagePickerDelegate(KelpImagePickerControllerDelegate* d) { delegate_ = d; }
    int maximumImagesCount() const { return maximum_; }
    void setMaximumImagesCount(int n) { maximum_ = n; }
    bool onlyImages() const { return onlyImages_; }
    void setOnlyImages(bool v) { onlyImages_ = v; }

    KelpSelectionOrder& selectionOrder() { return order_; }
    // Whether one more item may be chosen when `chosen` are; tells the user when not.
    bool shouldSelectAsset_previousCount(int chosen);

    // From the screens: the user finished with these items, or cancelled.
    void selectedAssets(const QVariantList& info);
    void cancelImagePicker();
    // Escape on any of its screens is its Cancel.
    bool dismissWithEscape() override
    {
        if (!delegate_.get())
            return false;
        cancelImagePicker();
        return true;
    }

private:
    explicit KelpImagePickerController(ui::ViewController* root) : ui::NavigationController(root) {}
    ui::WeakRef<KelpImagePickerControllerDelegate> delegate_;
    int maximum_ = 1000;
    bool onlyImages_ = true;
    KelpSelectionOrder order_;
};
