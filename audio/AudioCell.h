#pragma once
#include "audio/AudioObject.h"
#include "platform/ui/WeakRef.h"
#include "shell/ClipCell.h"

class AudioCell;
namespace ui {
class ImageView;
class Slider;
class View;
}

class AudioCellDelegate {
public:
    virtual ~AudioCellDelegate() = default;
    virtual void playAudio(AudioCell* cell) = 0;
    virtual void removeAudio(AudioCell* cell) = 0;
    virtual void copyAudio(AudioCell* cell) = 0;
    virtual void cutAudio(AudioCell* cell) = 0;
    virtual void pasteAudio(AudioCell* cell) = 0;
};

// One clip of the audio clip panel: the clip row with its waveform, and a volume slider
// under the times. Keeps the clip's volume in step with the slider; a range and an extra
// range dragged on the waveform are one selection in the clip. Main thread only.
class AudioCell : public ClipCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("AudioCellId");
    explicit AudioCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);
    ~AudioCell() override;

    static int height() { return 220; }

    ui::View* volumeAndEffectView() const { return volumeAndEffectView_; }
    ui::Slider* volumeSlider() const { return volumeSlider_; }
    AudioCellDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(AudioCellDelegate* d) { delegate_ = d; }
    const AudioObjectRef& currentAudio() const { return currentAudio_; }

    // Shows a clip at the next turn of the main loop (the row keeps its old content until
    // then). A later configure, a reuse of the row or its end drops one not yet run.
    void configWithAudio(const AudioObjectRef& audio);

    void touchPlay() override;
    void touchRemove() override;
    void touchCopy() override;
    void touchCut() override;
    void touchPaste() override;
    void changeVolume();

    void prepareForReuse() override;

    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                   float startSelect, float endSelect,
                                                                   float singleSelect) override;

protected:
    TimelineMarks* marks() const override { return currentAudio_.get(); }
    void fitRowControls(int width) override;

private:
    void applyConfig(const AudioObjectRef& audio);

    ui::View* volumeAndEffectView_ = nullptr;
    ui::ImageView* volumeUp_ = nullptr;
    ui::Slider* volumeSlider_ = nullptr;
    ui::WeakRef<AudioCellDelegate> delegate_;
    AudioObjectRef currentAudio_;
    // Counts configures and reuses: a deferred configure runs only while it is the latest.
    quint64 configGeneration_ = 0;
};
