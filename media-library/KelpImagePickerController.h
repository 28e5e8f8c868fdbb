#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/WeakRef.h"

#include <QVariantList>

class KelpImagePickerController;

// Picked items come back as maps, in the order they were chosen.
inline const QString kPickerMediaType = QStringLiteral("UIImagePickerControllerMediaType");
inline const QString kPickerReferenceURL = QStringLiteral("UIImagePickerControllerReferenceURL");
inline const QString kPickerMediaTypePhoto = QStringLiteral("ALAssetTypePhoto");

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

    // From the screens: the user finished with these items, or cancelled.
    void selectedAssets(const QVariantList& info);
    void cancelImagePicker();

private:
    explicit KelpImagePickerController(ui::ViewController* root) : ui::NavigationController(root) {}
    ui::WeakRef<KelpImagePickerControllerDelegate> delegate_;
    int maximum_ = 1000;
    bool onlyImages_ = true;
};
