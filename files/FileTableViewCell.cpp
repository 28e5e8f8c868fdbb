#include "files/FileTableViewCell.h"

#include "files/FileRecord.h"

#include "platform/foundation/Device.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"

namespace {

ui::Label* greyLabel(QWidget* parent)
{
    auto* l = new ui::Label(parent);
    l->setBackgroundColor(Qt::transparent);
    l->setTextColor(Qt::gray);
    QFont f = l->font();
    f.setPixelSize(12);
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace

FileTableViewCell::FileTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default)
{
    setAttribute(Qt::WA_NoSystemBackground, false);
    const int w = width();
    lbLastupdate_ = greyLabel(contentView());
    lbLastupdate_->setGeometry(80, 30, w - 210, 20);
    lbFilesize_ = greyLabel(contentView());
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
    setNeedsLayout();
}

void FileTableViewCell::fillWithRecord(const QVariantMap& record, const QImage& icon)
{
    textLabel()->setText(record.value(FileRecord::name).toString());
    imageView()->setImage(icon);
    lbFilesize_->setText(FileUtils::fileSizeFormated(record.value(FileRecord::size).toLongLong()));
    lbLastupdate_->setText(record.value(FileRecord::createdate).toString());
}

void FileTableViewCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const int w = contentView()->width();
    const int h = contentView()->height();
    int x = 10;
    if (btnSelected_ && !btnSelected_->isHidden()) {
        btnSelected_->setGeometry(8, (h - 24) / 2, 24, 24);
        x = 40;
    }
    if (selectDisabled_) {
        iconView_->setGeometry(10, 10, 30, 30);
        lbfilename_->setGeometry(50, 3, w - 90, 20);
    }
    // Icon and name at the top, the two grey texts below the name.
    imageView()->setGeometry(x, (h - 30) / 2 - 6, 30, 30);
    const int textX = x + 40;
    const int accessoryRoom = w - textX - 8;
    textLabel()->setGeometry(textX, 6, std::max(0, accessoryRoom), 24);
    const int infoY = 6 + 26;
    const int trailing = fnd::Device::isTablet() ? 200 : 20;
    const QSize sizeHint = lbFilesize_->sizeHint();
    lbFilesize_->setGeometry(textX, infoY, std::max(sizeHint.width(), 60), 20);
    const QSize dateHint = lbLastupdate_->sizeHint();
    const int dateW = dateHint.width();
    lbLastupdate_->setGeometry(std::max(textX, w - trailing - dateW), infoY, dateW, 20);
}
