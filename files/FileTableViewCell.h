#pragma once
#include "platform/ui/TableView.h"

class ButtonHit;

// The row of every file list: icon and name in the standard image view and text label,
// 40 points below the name's top the size text where the name starts and the date text
// ending 20 points (200 on a tablet) before the row's trailing edge.
class FileTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    FileTableViewCell();

    // A check button that a list makes for itself (the file picker's); the cell shows it
    // at its leading edge and moves the icon and name after it.
    ButtonHit* btnSelected() const { return btnSelected_; }
    void setBtnSelected(ButtonHit* button);
    // Slots the cell keeps empty and hidden; only the search screen fills them.
    ui::ImageView* iconView() const { return iconView_; }
    ui::Label* lbfilename() const { return lbfilename_; }
    ui::Label* lbLastupdate() const { return lbLastupdate_; }
    ui::Label* lbFilesize() const { return lbFilesize_; }

    // The no-check form of the chooser and the upload picker: no check button, fixed
    // frames for the four slots; the size and date labels return to their places below
    // the name at the next layout.
    void disableSelect();

    // The row as the lists fill it from a file record.
    void fillWithRecord(const QVariantMap& record, const QImage& icon);

    void layoutSubviews() override;

private:
    ButtonHit* btnSelected_ = nullptr;
    ui::ImageView* iconView_;
    ui::Label* lbfilename_;
    ui::Label* lbLastupdate_;
    ui::Label* lbFilesize_;
    bool selectDisabled_ = false;
};
