/*
 * Gives the shared clip row a video layout and binds a clip object to it, showing the clip's
 * length, thumbnail, colour and marks. Button touches are forwarded to a weakly held delegate. The
 * trim handles' selection values are written back into the bound clip, and the row's time range is
 * then rebuilt.
 */
#include "video-maker/VideoCell.h"

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace {

ClipCell::Layout videoLayout()
{
    ClipCell::Layout l;
    l.bundle = QStringLiteral("VideoCell.bundle");
    l.height = int(VideoCell::height());
    l.barHeight = 31;   // 30 + 100 + 20 + 31 = 181
    // Ten seconds per screen width, as the film strip is drawn.
    l.secondsPerWidth = 10;
    l.sliderBackground = Qt::black;
    l.hidesOtherTimes = true;
    return l;
}

} // namespace

VideoCell::VideoCell(const QString& reuseIdentifier, QWidget* parent)
    : ClipCell(videoLayout(), reuseIdentifier, parent)
{
}

VideoCell::~VideoCell() = default;

void VideoCell::configWithVideo(const VideoObjectRef& video)
{
    // The clip is stored before the null check, so a null clip clears the binding; marks() then
    // returns null and the displayed contents are left as they were.
    currentVideo_ = video;
    if (!video)
        return;
    configWithDuration(video->duration());
    setThumbnailImage(video->imgVideoThumb());
    controlView()->setBackgroundColor(video->colorVideo());
    showMarks(*video);
}

void VideoCell::enableAction()
{
    // The four edit buttons always change together; play is not affected.
    for (ui::Button* b : {btnCopy(), btnPaste(), btnCut(), btnRemove()})
        b->setEnabled(true);
}

void VideoCell::disableAction()
{
    for (ui::Button* b : {btnCopy(), btnPaste(), btnCut(), btnRemove()})
        b->setEnabled(false);
}

void VideoCell::touchPlay()
{
    // The delegate is held weakly; a touch made with no delegate, or after it is gone, is dropped.
    if (auto* d = delegate_.get())
        d->playVideo(this);
}

void VideoCell::touchRemove()
{
    if (auto* d = delegate_.get())
        d->removeVideo(this);
}

void VideoCell::touchCopy()
{
    if (auto* d = delegate_.get())
        d->copyVideo(this);
}

void VideoCell::touchCut()
{
    if (auto* d = delegate_.get())
        d->cutVideo(this);
}

void VideoCell::touchPaste()
{
    if (auto* d = delegate_.get())
        d->pasteVideo(this);
}

void VideoCell::leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                          float startSelect, float endSelect,
                                                                          float singleSelect)
{
    // With no bound clip the selection is ignored and the time range is not rebuilt.
    if (!currentVideo_)
        return;
    currentVideo_->setLeftSelect(leftSelect);
    currentVideo_->setRightSelect(rightSelect);
    currentVideo_->setStartSelect(startSelect);
    currentVideo_->setEndSelect(endSelect);
    currentVideo_->setSingleSelect(singleSelect);
    // Runs only after all five values are stored, so the range is built from one consistent
    // selection.
    setupTimeRange();
}
