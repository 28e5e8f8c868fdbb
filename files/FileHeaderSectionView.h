#pragma once
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

class ButtonHit;

// The bar above a file list: the search button and the momentary "Name", "Size",
// "Date" sort segments, with a grey line along its bottom. Its owner attaches the
// actions and moves and resizes it; shrunk to height 0 it shows nothing.
class FileHeaderSectionView : public ui::View {
    Q_OBJECT
public:
    static FileHeaderSectionView* initWithFrame(const QRect& frame);

    ButtonHit* searchBtn() const { return searchBtn_; }
    ui::SegmentedControl* segmentControl() const { return segmentControl_; }

    void layoutSubviews() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    FileHeaderSectionView() = default;
    ButtonHit* searchBtn_ = nullptr;
    ui::SegmentedControl* segmentControl_ = nullptr;
};
