#pragma once
#include "audio/AudioCell.h"
#include "audio/AudioObject.h"
#include "platform/media/Player.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/WeakRef.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace fnd {
class Job;
}

namespace ui {
class Button;
class Label;
class NavigationController;
class ScrollView;
}

class AudioViewDelegate {
public:
    virtual ~AudioViewDelegate() = default;
    // Optional: the user asked to add a clip.
    virtual bool answersDoImportAudio() const { return false; }
    virtual void doImportAudio() {}
};

// The audio clip panel: a reorderable list of clip rows under a timeline with one bar per
// clip, a modal preview that plays a clip's selection over its scrolling waveform, and the
// clip edits the rows ask for (copy to a one-clip clipboard, cut, paste, remove). The list's
// order is the order the clips are joined in.
//
// Edits run one at a time: while one runs the panel asks its screen for the progress
// indicator ("SHOW_PROGRESS_HUD", the panel as object) and refuses another. A cut or paste
// puts the new clip in place and deletes the old file only once the new file exists; on
// failure the clip, its file and the clipboard stay as they were and a short message says
// so. Main thread only.
class AudioView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate, public AudioCellDelegate {
    Q_OBJECT
public:
    explicit AudioView(QWidget* parent = nullptr);
    ~AudioView() override;

    ui::TableView* tblListView() const { return tblListView_; }
    ui::Button* btnAddAudio() const { return btnAddAudio_; }
    AudioViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(AudioViewDelegate* d) { delegate_ = d; }
    std::vector<AudioObjectRef>& arrAudioList() { return arrAudioList_; }
    ui::NavigationController* rootNavigation() const { return rootNavigation_; }
    void setRootNavigation(ui::NavigationController* n) { rootNavigation_ = n; }
    ui::View* timelineView() const { return timelineView_.data(); }
    ui::View* timelineContentView() const { return timelineContentView_; }
    ui::Label* lblStart() const { return lblStart_; }
    ui::Label* lblEnd() const { return lblEnd_; }
    ui::View* audioPlayerView() const { return audioPlayerView_; }
    ui::Button* btnPlayAudio() const { return btnPlayAudio_; }
    ui::Button* btnCancelPreview() const { return btnCancel_; }
    ui::ScrollView* progressHolder() const { return progressHolder_; }
    media::Player* avPlayer() const { return avPlayer_.get(); }
    media::Player::TimeObserver timeTrackingObserver() const { return timeTrackingObserver_; }
    media::Player::TimeObserver timeEndObserver() const { return timeEndObserver_; }
    const AudioObjectRef& clipboard() const { return tmpAudio_; }
    const QVariantMap& audioPlayInfo() const { return audioPlayInfo_; }
    float audioPreviewSize() const { return audioPreviewSize_; }
    // Whether the modal preview is up.
    bool isPreviewShown() const;
    // Whether an edit (copy, cut, paste) is running.
    bool isEditing() const { return editing_; }

    void addAudio(const AudioObjectRef& audio);
    void touchImport();
    void setTimelinePosition();
    void touchPlayVideo();
    void cancelPlayer();
    void showProgressHUD();
    void hideProgressHUD();

    // AudioCellDelegate
    void playAudio(AudioCell* cell) override;
    void removeAudio(AudioCell* cell) override;
    void copyAudio(AudioCell* cell) override;
    void cutAudio(AudioCell* cell) override;
    void pasteAudio(AudioCell* cell) override;

    // Table
    int tableView_numberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    bool tableView_canMoveRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_moveRowAtIndexPath_toIndexPath(ui::TableView* tableView, const ui::IndexPath& from,
                                                  const ui::IndexPath& to) override;
    double tableView_heightForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    ui::EditingStyle tableView_editingStyleForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;

protected:
    void layoutSubviews() override;

private:
    void setupUI();
    void setupAddButton();
    void setupTimeline();
    void setupPreview();
    void setupList();
    void setupProgressView(float start, float end, float duration, const QImage& image);
    void playAudioWithInfo(const QVariantMap& info);
    void releasePlayer();
    void updateEmptyState();
    void showPreview();
    void hidePreview();
    int indexOfCell(AudioCell* cell) const;
    // Puts `result` in the place of `old` (found again by identity: the list may have been
    // reordered meanwhile), then deletes the old file.
    void replaceClip(const AudioObjectRef& old, const AudioObjectRef& result);
    void endEdit();
    void showEditFailure(const QString& message);

    QPointer<ui::TableView> tblListView_;
    QPointer<ui::Button> btnAddAudio_;
    ui::WeakRef<AudioViewDelegate> delegate_;
    std::vector<AudioObjectRef> arrAudioList_;
    QPointer<ui::NavigationController> rootNavigation_;
    QPointer<ui::View> timelineView_;
    ui::View* timelineContentView_ = nullptr;
    ui::Label* lblStart_ = nullptr;
    ui::Label* lblEnd_ = nullptr;
    ui::View* audioPlayerView_ = nullptr;
    ui::Button* btnPlayAudio_ = nullptr;
    ui::Button* btnCancel_ = nullptr;
    ui::ScrollView* progressHolder_ = nullptr;
    QPointer<ui::View> modalPanel_;
    std::unique_ptr<media::Player> avPlayer_;
    media::Player::TimeObserver timeTrackingObserver_ = 0;
    media::Player::TimeObserver timeEndObserver_ = 0;

    QColor backgroundColor_;
    AudioObjectRef tmpAudio_;
    float audioPreviewSize_ = 0;
    QVariantMap audioPlayInfo_;
    void startEdit(std::shared_ptr<fnd::Job> job, std::function<void(const AudioObjectRef&)> ended,
                   std::vector<AudioObjectRef> made = {});
    bool editing_ = false;
    // The running copy, cut or paste: cancelled when the view goes.
    std::shared_ptr<fnd::Job> editJob_;
};
