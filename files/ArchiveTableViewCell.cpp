/*
 * Builds the four subviews of an archive row at fixed positions inside the content view, sized for
 * a 320-wide row.
 */
#include "files/ArchiveTableViewCell.h"

#include "platform/foundation/Resources.h"
#include "shell/ButtonHit.h"

ArchiveTableViewCell::ArchiveTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default)
{
    // Labels start at x 80 and end at this fixed width, so each is 240 wide whatever the real
    // table width is.
    constexpr int W = 320;
    ui::View* c = contentView();
    btnSelected_ = new ButtonHit(c);
    btnSelected_->setGeometry(8, 13, 24, 24);
    btnSelected_->setImageContentMode(ui::ContentMode::ScaleAspectFit);
    btnSelected_->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-uncheck")), ui::StateNormal);
    btnSelected_->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-check")), ui::StateSelected);

    iconView_ = new ui::ImageView(c);
    iconView_->setGeometry(40, 10, 30, 30);
    iconView_->setContentMode(ui::ContentMode::ScaleAspectFit);

    lbFileName_ = new ui::Label(c);
    lbFileName_->setGeometry(80, 3, W - 80, 20);
    lbFileName_->setBackgroundColor(Qt::transparent);
    // The family is set first; the pixel size is then changed on a copy of that font and set back,
    // giving 17-pixel Arial.
    lbFileName_->setFont(QFont(QStringLiteral("Arial"), -1));
    QFont nf = lbFileName_->font();
    nf.setPixelSize(17);
    lbFileName_->setFont(nf);

    lbFileInfo_ = new ui::Label(c);
    lbFileInfo_->setGeometry(80, 30, W - 80, 20);
    lbFileInfo_->setBackgroundColor(Qt::transparent);
    lbFileInfo_->setTextColor(Qt::gray);
    // The info label keeps its default family and becomes bold at 12 pixels.
    QFont inf = lbFileInfo_->font();
    inf.setPixelSize(12);
    inf.setBold(true);
    lbFileInfo_->setFont(inf);
}
