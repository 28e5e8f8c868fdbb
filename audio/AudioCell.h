#pragma once
#include "audio/AudioObject.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WeakRef.h"
#include "shell/SARangeSliderDelegate.h"

#include <QPointer>

#include <memory>

class AudioCell;
class SARangeSlider;
namespace ui {
class Button;
class Label;
class Slider;
class Toolbar;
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

// One clip of the audio clip panel: its waveform in a range slider with the selected
// times under it, a volume slider, play and remove buttons and a tool bar (paste, copy,
// cut, add-pointer, selection style). Keeps the clip's selection and volume in step with
// the controls and hands every clip action to its delegate. Main thread only.
class AudioCell : public ui::TableViewCell, public SARangeSliderDelegate {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("AudioCellId");
    explicit AudioCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);
    ~AudioCell() override;

    static int height() { return 220; }

    ui::View* rangeSliderView() const { return rangeSliderView_; }
    SARangeSlider* trimControl() const { return trimControl_; }
    ui::View* controlView() const { return controlView_; }
    ui::Button* btnPlay() const { return btnPlay_; }
    ui::Button* btnRemove() const { return btnRemove_; }
    ui::View* volumeAndEffectView() const { return volumeAndEffectView_; }
    ui::Slider* volumeSlider() const { return volumeSlider_; }
    ui::Toolbar* controlBar() const { return controlBar_; }
    ui::Button* btnCopy();
    ui::Button* btnPaste();
    ui::Button* btnCut();
    ui::Button* btnSelectStyle();
    ui::Button* btnAddPointer();
    ui::View* vRangeTime() const { return vRangeTime_; }
    ui::View* vExtraRangeTime() const { return vExtraRangeTime_; }
    ui::View* vSingleTime() const { return vSingleTime_; }
    ui::Label* lblStart() const { return lblStart_; }
    ui::Label* lblEnd() const { return lblEnd_; }
    ui::Label* lblLength() const { return lblLength_; }
    ui::Label* lblExtraStart() const { return lblExtraStart_; }
    ui::Label* lblExtraEnd() const { return lblExtraEnd_; }
    ui::Label* lblExtraLength() const { return lblExtraLength_; }
    ui::Label* lblSingle() const { return lblSingle_; }
    AudioCellDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(AudioCellDelegate* d) { delegate_ = d; }
    const AudioObjectRef& currentAudio() const { return currentAudio_; }

    // Shows a clip at the next turn of the main loop (the row keeps its old content until
    // then). A later configure, a reuse of the row or its end drops one not yet run.
    void configWithAudio(const AudioObjectRef& audio);
    void configWithDuration(float duration);
    void setThumbnailImage(const QImage& image);
    void setupSelectStyle();
    void selectSingle();
    void selectRange();
    void selectExtraRange();
    void setupTimeRange();

    void touchPlay();
    void touchRemove();
    void touchCopy();
    void touchCut();
    void touchPaste();
    void touchAddPoint();
    void touchSelectStyle();
    void changeVolume();

    void prepareForReuse() override;

    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                   float startSelect, float endSelect,
                                                                   float singleSelect) override;
    void leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                 float singleX, float offset) override;

private:
    void awakeFromNib();
    void setupHeader();
    void setupControls();
    void setupSlider();
    void applyConfig(const AudioObjectRef& audio);
    void showTimes(ui::View* shown);

    ui::View* rangeSliderView_ = nullptr;
    SARangeSlider* trimControl_ = nullptr;
    ui::View* controlView_ = nullptr;
    ui::Button* btnPlay_ = nullptr;
    ui::Button* btnRemove_ = nullptr;
    ui::View* volumeAndEffectView_ = nullptr;
    ui::Slider* volumeSlider_ = nullptr;
    ui::Toolbar* controlBar_ = nullptr;
    ui::Button* btnCopy_ = nullptr;
    ui::Button* btnPaste_ = nullptr;
    ui::Button* btnCut_ = nullptr;
    ui::Button* btnSelectStyle_ = nullptr;
    ui::Button* btnAddPointer_ = nullptr;
    ui::View* vRangeTime_ = nullptr;
    ui::View* vExtraRangeTime_ = nullptr;
    ui::View* vSingleTime_ = nullptr;
    ui::Label* lblStart_ = nullptr;
    ui::Label* lblEnd_ = nullptr;
    ui::Label* lblLength_ = nullptr;
    ui::Label* lblExtraStart_ = nullptr;
    ui::Label* lblExtraEnd_ = nullptr;
    ui::Label* lblExtraLength_ = nullptr;
    ui::Label* lblSingle_ = nullptr;
    ui::WeakRef<AudioCellDelegate> delegate_;
    AudioObjectRef currentAudio_;
    // Counts configures and reuses: a deferred configure runs only while it is the latest.
    quint64 configGeneration_ = 0;
};
