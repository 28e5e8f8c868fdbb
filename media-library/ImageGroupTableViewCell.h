#pragma once
#include "platform/ui/TableViewCell.h"

// An album row: its poster, its name in bold and its count 10 points after the name.
class ImageGroupTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    explicit ImageGroupTableViewCell(const QString& reuseIdentifier);
    ui::ImageView* iconView() const { return icon_; }
    ui::Label* titleLabel() const { return title_; }
    ui::Label* countLabel() const { return count_; }
    void setSelected_animated(bool selected, bool animated) override;
    void layoutSubviews() override;

private:
    ui::ImageView* icon_ = nullptr;
    ui::Label* title_ = nullptr;
    ui::Label* count_ = nullptr;
};
