/*
 * Draws an album row: the poster at the left, then the bold name and the grey count side by side.
 * layoutSubviews places them from measured text widths, and selection turns both labels white.
 */
#include "media-library/ImageGroupTableViewCell.h"

#include <QFontMetrics>

ImageGroupTableViewCell::ImageGroupTableViewCell(const QString& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier)
{
    icon_ = new ui::ImageView(contentView());
    icon_->setGeometry(10, 5, 50, 50);
    icon_->setContentMode(ui::ContentMode::ScaleAspectFill);
    title_ = new ui::Label(contentView());
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    title_->setFont(bold);
    title_->setTextColor(Qt::black);
    title_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleRightMargin);
    count_ = new ui::Label(contentView());
    QFont plain = count_->font();
    plain.setPixelSize(17);
    count_->setFont(plain);
    count_->setTextColor(QColor::fromRgbF(0.498, 0.498, 0.498));
    count_->setAutoresizingMask(ui::FlexibleLeftMargin);
    setAccessoryType(ui::AccessoryType::DisclosureIndicator);
}

void ImageGroupTableViewCell::setSelected_animated(bool selected, bool animated)
{
    ui::TableViewCell::setSelected_animated(selected, animated);
    title_->setTextColor(selected ? Qt::white : Qt::black);
    // Deselection restores the same grey the constructor sets.
    count_->setTextColor(selected ? Qt::white : QColor::fromRgbF(0.498, 0.498, 0.498));
}

void ImageGroupTableViewCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    if (!title_ || !count_)
        return;
    // In a 60-point-high row h is 59, so the name starts at x = 69, to the right of the 50-point
    // poster at x = 10.
    const int h = contentView()->height() - 1;
    const int W = contentView()->width();
    const QFontMetrics fm(title_->font());
    int tw = fm.horizontalAdvance(title_->text());
    const int cw = fm.horizontalAdvance(count_->text());
    // The name is capped so name, gap and count fit: a width of 300 with a 40-wide count caps the
    // name at 250.
    if (tw + cw + 10 > W)
        tw = W - cw - 10;
    // The label keeps the whole name and cuts it with an ellipsis when painting, so a
    // wider row shows it whole again.
    title_->setGeometry(h + 10, 0, std::max(0, tw), h);
    // The count starts 10 points after the name, capped or not.
    count_->setGeometry(h + 10 + tw + 10, 0, cw, h);
}
