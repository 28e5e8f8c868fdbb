#pragma once
#include "platform/ui/WeakRef.h"
#include "shell/ClipCell.h"
#include "video-maker/VideoObject.h"

class VideoCell;

class VideoCellDelegate {
public:
    virtual ~VideoCellDelegate() = default;
    virtual void playVideo(VideoCell* cell) = 0;
    virtual void removeVideo(VideoCell* cell) = 0;
    virtual void copyVideo(VideoCell* cell) = 0;
    virtual void cutVideo(VideoCell* cell) = 0;
    virtual void pasteVideo(VideoCell* cell) = 0;
};

// One clip of the video clip list: the clip row with its film strip (10 s per screen
// width); only the selected times in use are shown. Main thread only.
class VideoCell : public ClipCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("VideoCellId");
    explicit VideoCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);
    ~VideoCell() override;

    static double height() { return 181.0; }

    VideoCellDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VideoCellDelegate* d) { delegate_ = d; }
    const VideoObjectRef& currentVideo() const { return currentVideo_; }
    void setCurrentVideo(const VideoObjectRef& v) { currentVideo_ = v; }

    // Binds a clip to the row and shows it: length, strip, colour, marks, offset, style.
    void configWithVideo(const VideoObjectRef& video);

    void touchPlay() override;
    void touchRemove() override;
    void touchCopy() override;
    void touchCut() override;
    void touchPaste() override;
    // Enable or disable copy, paste, cut and remove together.
    void enableAction();
    void disableAction();

    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                   float startSelect, float endSelect,
                                                                   float singleSelect) override;

protected:
    TimelineMarks* marks() const override { return currentVideo_.get(); }

private:
    ui::WeakRef<VideoCellDelegate> delegate_;
    VideoObjectRef currentVideo_;
};
