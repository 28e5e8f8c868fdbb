/*
 * Builds the multi-select picker with an album list as its first screen and passes the screens'
 * finish, cancel and limit checks on. picker() links the album list back to the picker before
 * returning it. Results reach the delegate only while its weak reference still resolves.
 */
#include "media-library/KelpImagePickerController.h"

#include "media-library/KelpAlbumPickerController.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/AlertView.h"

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

bool KelpImagePickerController::shouldSelectAsset_previousCount(int chosen)
{
    // Below the maximum the check passes silently; at or above it, e.g. maximum 5 with 5 chosen,
    // an alert naming 5 is shown and the choice is refused.
    if (chosen < maximum_)
        return true;
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L("Only %1 photos please!").arg(maximum_), fnd::L("You can only send %1 photos at a time.").arg(maximum_),
        nullptr, fnd::L("Okay"), {});
    alert->show();
    return false;
}
