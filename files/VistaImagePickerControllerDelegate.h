// VistaImagePickerControllerDelegate is what the video picker tells its presenter.
#pragma once
#include "platform/library/PhotoLibrary.h"

#include <QList>
#include <QUrl>

#include <optional>

class VistaImagePickerController;

// What the video picker tells its presenter. Every operation is optional: a delegate that
// does not answer one leaves its default body, and the picker then sends nothing.
// Declared beside the playback entry that makes the picker (the picker's folder comes after
// its presenters', which implement this), so that a presenter names nothing of the picker.
class VistaImagePickerControllerDelegate {
public:
    virtual ~VistaImagePickerControllerDelegate() = default;
    virtual bool answersDidSelectURL() const { return false; }
    virtual void vista_imagePickerController_didSelectAsset(VistaImagePickerController*, const lib::PhotoAsset&) {}
    // One item tapped in single selection: a file URL under Documents, or a library URL.
    virtual void vista_imagePickerController_didSelectURL(VistaImagePickerController*, const QUrl&) {}
    virtual bool answersDidSelectAssets() const { return false; }
    virtual void vista_imagePickerController_didSelectAssets(VistaImagePickerController*, const QList<QUrl>&) {}
    virtual bool answersDidCancel() const { return false; }
    virtual void vista_imagePickerControllerDidCancel(VistaImagePickerController*) {}
    // Asked before an item is selected; nullopt: not answered.
    virtual std::optional<bool> vista_imagePickerController_shouldSelectAsset(VistaImagePickerController*, const QUrl&)
    {
        return std::nullopt;
    }
};
