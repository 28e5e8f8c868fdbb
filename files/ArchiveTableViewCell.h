#pragma once
#include "platform/ui/TableView.h"

class ButtonHit;

// A row of an archive level: a check button, the entry's icon, its name and a grey
// line with its size or item count.
class ArchiveTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    ArchiveTableViewCell();

    ButtonHit* btnSelected() const { return btnSelected_; }
    ui::ImageView* iconView() const { return iconView_; }
    ui::Label* lbFileName() const { return lbFileName_; }
    ui::Label* lbFileInfo() const { return lbFileInfo_; }

private:
    ButtonHit* btnSelected_;
    ui::ImageView* iconView_;
    ui::Label* lbFileName_;
    ui::Label* lbFileInfo_;
};
