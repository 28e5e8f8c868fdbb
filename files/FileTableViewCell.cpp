#include "files/FileTableViewCell.h"

#include "files/FileRecord.h"

#include "platform/foundation/Device.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"

namespace {

// The name's top and height: high enough in a 60-point row for the grey texts below it.
constexpr int kNameTop = 3;
constexpr int kNameHeight = 22;
constexpr int kLabelsBelowName = 40;

ui::Label* greyLabel(QWidget* parent)
{
    auto* l = new ui::Label(parent);
    l->setBackgroundColor(Qt::transparent);
    l->setTextColor(Qt::gray);
    QFont f = l->font();
    f.setPixelSize(12);
    f.setBold(true);
    l->setFont(f);
    // Presses on the texts are presses on the row.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

} // namespace

FileTableViewCell::FileTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default)
{
    setAttribute(Qt::WA_NoSystemBackground, false);
    const int w = width();
    // The two grey labels belong to the cell itself, not its content view: the date is
    // placed against the cell's trailing edge, which lies beyond the content view when
    // the row has an accessory.
    lbLastupdate_ = greyLabel(this);
    lbLastupdate_->setGeometry(80, 30, w - 210, 20);
    lbFilesize_ = greyLabel(this);
    lbFilesize_->setGeometry(w - 130, 30, 80, 20);
    iconView_ = new ui::ImageView(contentView());
    iconView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    iconView_->hide();
    lbfilename_ = new ui::Label(contentView());
    lbfilename_->hide();
}

void FileTableViewCell::setBtnSelected(ButtonHit* button)
{
    if (btnSelected_ == button)
        return;
    delete btnSelected_;
    btnSelected_ = button;
    if (button) {
        button->setParent(contentView());
        button->show();
    }
    setNeedsLayout();
}

void FileTableViewCell::disableSelect()
{
    selectDisabled_ = true;
    if (btnSelected_)
        btnSelected_->hide();
    const int w = width();
    iconView_->setGeometry(10, 10, 30, 30);
    lbfilename_->setGeometry(50, 3, w - 90, 20);
    // The two labels keep their places relative to the name: the next layout moves them back.
    lbLastupdate_->setGeometry(50, 30, w - 180, 20);
    lbFilesize_->setGeometry(w - 130, 30, 80, 20);
    setNeedsLayout();
}

void FileTableViewCell::fillWithRecord(const QVariantMap& record, const QImage& icon)
{
    textLabel()->setText(record.value(FileRecord::name).toString());
    imageView()->setImage(icon);
    lbFilesize_->setText(FileUtils::fileSizeFormated(record.value(FileRecord::size).toLongLong()));
    lbLastupdate_->setText(record.value(FileRecord::createdate).toString());
    setNeedsLayout();
}

void FileTableViewCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const int h = contentView()->height();
    int x = 10;
    if (btnSelected_ && !btnSelected_->isHidden()) {
        btnSelected_->setGeometry(8, (h - 24) / 2, 24, 24);
        x = 40;
    }
    if (selectDisabled_) {
        iconView_->setGeometry(10, 10, 30, 30);
        lbfilename_->setGeometry(50, 3, width() - 90, 20);
    }
    // Icon and name at the top; the name starts high enough for the two grey texts
    // 40 points below it to fit in the row.
    imageView()->setGeometry(x, (h - 30) / 2 - 6, 30, 30);
    const int textX = x + 40;
    const int accessoryRoom = contentView()->width() - textX - 8;
    textLabel()->setGeometry(textX, kNameTop, std::max(0, accessoryRoom), kNameHeight);

    // The labels' places, in the cell's coordinates: the size text starts where the name
    // starts, the date text ends 20 points (200 on a tablet) before the cell's trailing
    // edge; both 40 points below the name's top, at their natural sizes. Revealed row
    // actions push the row's content aside, the labels with it.
    int revealed = 0;
    for (int i = 0; ui::Button* b = revealedActionButton(i); ++i)
        revealed += b->width();
    const QRect name = textLabel()->geometry().translated(contentView()->pos());
    const int top = name.top() + kLabelsBelowName;
    const int trailing = width() - revealed - (fnd::Device::isTablet() ? 200 : 20);
    const QSize sizeHint = lbFilesize_->sizeHint();
    lbFilesize_->setGeometry(name.left(), top, sizeHint.width(), sizeHint.height());
    const QSize dateHint = lbLastupdate_->sizeHint();
    lbLastupdate_->setGeometry(trailing - dateHint.width(), top, dateHint.width(), dateHint.height());
}
