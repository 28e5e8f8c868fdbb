/*
 * Builds a song row whose tick box has a fixed frame and uses the unchecked image when normal and
 * the checked image when selected. The box is the cell's accessory view.
 */
#include "audio/MusicPickerTableViewCell.h"

#include "audio/MusicPickerButton.h"
#include "platform/foundation/Resources.h"

MusicPickerTableViewCell::MusicPickerTableViewCell(QWidget* parent)
    : ui::TableViewCell(ui::CellStyle::Subtitle, kReuseIdentifier, parent), btnSelected_(new MusicPickerButton)
{
    // Clip to bounds: a QWidget never paints outside itself anyway.
    btnSelected_->setGeometry(8, 13, 24, 24);
    btnSelected_->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-uncheck")), ui::StateNormal);
    btnSelected_->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-check")), ui::StateSelected);
    setAccessoryView(btnSelected_);
}
