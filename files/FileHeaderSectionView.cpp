#include "files/FileHeaderSectionView.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "shell/ButtonHit.h"

#include <QPainter>

FileHeaderSectionView* FileHeaderSectionView::initWithFrame(const QRect& frame)
{
    auto* v = new FileHeaderSectionView;
    v->setGeometry(frame);
    v->setBackgroundColor(Qt::transparent);
    // Children are clipped by the widget itself, so a header of height 0 shows nothing.
    v->searchBtn_ = new ButtonHit(v);
    v->searchBtn_->setImage_forState(fnd::resourceImage(QStringLiteral("filemanager.bundle/708-search")), ui::StateNormal);
    v->segmentControl_ = new ui::SegmentedControl(
        {fnd::L(QStringLiteral("Name")), fnd::L(QStringLiteral("Size")), fnd::L(QStringLiteral("Date"))}, v);
    v->segmentControl_->setBackgroundColor(Qt::white);
    v->segmentControl_->setMomentary(true);
    v->layoutSubviews();
    return v;
}

void FileHeaderSectionView::layoutSubviews()
{
    // The controls keep their height and stay centred on the header's full (44-point)
    // height as it shrinks, so shrinking slides them out under the clip.
    const int h = 44;
    const int w = width();
    searchBtn_->setGeometry(20, (h - 30) / 2, 30, 30);
    const int segX = searchBtn_->geometry().right() + 1 + 20;
    segmentControl_->setGeometry(segX, (h - 30) / 2, w - searchBtn_->width() - 60, 30);
}

void FileHeaderSectionView::paintEvent(QPaintEvent* e)
{
    ui::View::paintEvent(e);
    QPainter p(this);
    p.setPen(QPen(Qt::gray, 2));
    p.drawLine(QPointF(0, height()), QPointF(width(), height()));
}
