#pragma once
#include "platform/ui/TableViewCell.h"

class MusicPickerButton;

// A song row of the music picker: subtitle style, with its tick box as accessory view.
class MusicPickerTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("MusicPickerTableViewCell");
    explicit MusicPickerTableViewCell(QWidget* parent = nullptr);

    MusicPickerButton* btnSelected() const { return btnSelected_; }

private:
    MusicPickerButton* btnSelected_;
};
