#include "media-library/KelpImagePickerController.h"

#include "media-library/KelpAlbumPickerController.h"

KelpImagePickerController* KelpImagePickerController::picker()
{
    auto* albums = new KelpAlbumPickerController;
    auto* picker = new KelpImagePickerController(albums);
    albums->setParentPicker(picker);
    return picker;
}

void KelpImagePickerController::selectedAssets(const QVariantList& info)
{
    if (auto* d = delegate_.get())
        d->kelpImagePickerController_didFinishPickingMediaWithInfo(this, info);
}

void KelpImagePickerController::cancelImagePicker()
{
    if (auto* d = delegate_.get())
        d->kelpImagePickerControllerDidCancel(this);
}
