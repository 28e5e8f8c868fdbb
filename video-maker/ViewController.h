// ViewController is the video maker and editor's root screen.
#pragma once
#include "audio/AudioView.h"
#include "audio/MusicPickerViewController.h"
#include "audio/VantorAudioRecorderController.h"
#include "files/VistaImagePickerControllerDelegate.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"
#include "video-maker/MakeView.h"
#include "video-maker/SelectGifViewController.h"
#include "video-maker/VideoEditing.h"
#include "video-maker/VideoView.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <memory>

class SimpleEditor;
namespace fnd {
class Job;
}
namespace media {
class ExportSession;
}
namespace ui {
class BarButtonItem;
class Button;
class SegmentedControl;
}

// The video maker screen, root of the "VideoEditor" storyboard: a segmented control over
// three panels (the clip list, the audio panel, the make panel). Clips come from the video
// picker (cropped square into Caches/Video as "video(n).mp4"), music from the music picker
// and the commentary recorder (into Caches/Audio as "audio(n).m4a"); "make" joins the audio
// clips into one commentary when there are several, exports the clips with their
// transitions and the commentary, and moves the result into Documents as the first free
// "Export[-n].mp4", or hands it to the sticker screens.
//
// Picked songs import one after another, each started when the one before has ended. Every
// export (with what is made of its file) is a job; the indicator follows its progress and
// the screen gets its end on the main queue. A make is refused while an import or another
// make runs. Main thread.
//
// The camera clip mixer is this screen with a few differences (its own bar items, literal
// titles, its storyboard, imports that make their session before the indicator): it
// derives from it and states them in `Variant` and the virtual set-up steps.
class ViewController : public ui::ViewController,
                       public VideoViewDelegate,
                       public AudioViewDelegate,
                       public MakeViewDelegate,
                       public VistaImagePickerControllerDelegate,
                       public VideoEditing,
                       public MusicPickerViewControllerDelegate,
                       public VantorAudioRecorderControllerDelegate,
                       public SelectGifViewControllerDelegate,
                       public ui::AlertViewDelegate {
    Q_OBJECT
public:
    static constexpr float kMinimumVideoLength = 2.0f;

    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // A Documents video to import once the screen has loaded; set before it is shown.
    void setVideoItemPathForEditing(const QString& path) override { videoItemPathForEditing_ = path; }
    QString videoItemPathForEditing() const { return videoItemPathForEditing_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    ui::SegmentedControl* controlBar() const { return controlBar_; }
    VideoView* videoView() const { return videoView_; }
    AudioView* audioView() const { return audioView_; }
    MakeView* makeView() const { return makeView_; }
    ui::BarButtonItem* doneBtn() const { return doneBtn_; }
    ui::BarButtonItem* barBtnAddVideo() const { return barBtnAddVideo_; }
    ui::BarButtonItem* barBtnPlayVideoPreview() const { return barBtnPlayVideoPreview_; }
    ui::Button* btnPlayVideoPreview() const { return btnPlayVideoPreview_; }
    ui::BarButtonItem* barBtnAddAudio() const { return barBtnAddAudio_; }
    ui::BarButtonItem* barBtnRecordAudio() const { return barBtnRecordAudio_; }
    // The video picker (from the playback entry), made on first use; null without one.
    ui::NavigationController* imagePickerController();
    ui::ProgressHUD* progressHUD() const { return progressHUD_; }
    const std::shared_ptr<SimpleEditor>& videoEditor();
    QColor backgroundColor() const { return backgroundColor_; }
    QColor controlBarColor() const { return controlBarColor_; }
    int videoIndex() const { return videoIndex_; }
    int audioIndex() const { return audioIndex_; }
    bool isAddGifAtEnd() const { return isAddGifAtEnd_; }
    QUrl sOuputVideoPath() const { return sOuputVideoPath_; }
    // An import (or a queue of picked songs) or a make is running.
    bool isImporting() const { return importsRunning_ > 0 || !pendingAudio_.empty(); }
    bool isMaking() const { return making_; }

    // "video(n).mp4" / "audio(n).m4a" with the counter, which then moves on.
    QString getFileVideoName();
    QString getFileAudioName();
    // The first name "Export.mp4", "Export-1.mp4", ... that is free in the folder.
    static QString exportNameIn(const QString& folder);

    // Tabs and bar items.
    void controlBarChanged();
    void showVideoView();
    void showAudioView();
    void showMakeView();
    void placeProgressHUD();
    void importVideo();
    void importAudio();
    void recordAudio();
    void playVideoPreview();
    void dismissThis();

    // Imports. A video shorter than kMinimumVideoLength is refused with a message.
    void importVideoUrl(const QUrl& url);
    void importAudioWithUrl_fileName(const QUrl& url, const QString& fileName);
    // The steps after a job that opened the file.
    struct Probed;
    void importVideoOfLength(const QUrl& url, const Probed& probed);
    // `unreadEnd`: why the clip keeps less than the file should hold (said once it is made).
    void startVideoImport(const std::shared_ptr<media::ExportSession>& session, const QUrl& source,
                          const QString& unreadEnd);
    void startAudioImport(const std::shared_ptr<media::ExportSession>& session);

    // The indicator: a determinate bar on the navigation controller's view.
    void showProgressHUDwithText(const QString& text);
    void hideProgressHUD();
    // The indicator follows the job's progress.
    void getExportSessionProgress(const std::shared_ptr<fnd::Job>& job);
    void showNormalProgress(bool show);

    // Fills the editor with the clips (whole, in list order), their transitions and the
    // commentary; without one, a commentary of an earlier preparation is cleared.
    void prepareVideoEditorWithCommentary(const QUrl& commentary);
    void exportVideo(const QUrl& commentary);
    void showSuccess(const QUrl& url);
    // `why`: the cause in words, said under the message when known (a Documents that
    // cannot be reached).
    void showFail(const QString& why = QString());
    void openSelectedGifView();

    // VideoViewDelegate
    void doImportVideo() override { importVideo(); }
    void addNewVideo() override;
    void removeAllVideo() override;
    // AudioViewDelegate
    bool answersDoImportAudio() const override { return true; }
    void doImportAudio() override { importAudio(); }
    // MakeViewDelegate
    void makeVideo() override;
    void makeVideoAndAddGif() override;
    // VistaImagePickerControllerDelegate
    bool answersDidSelectURL() const override { return true; }
    void vista_imagePickerController_didSelectURL(VistaImagePickerController* picker, const QUrl& url) override;
    bool answersDidCancel() const override { return true; }
    void vista_imagePickerControllerDidCancel(VistaImagePickerController* picker) override;
    // MusicPickerViewControllerDelegate
    void musicPicker_didPickMediaItems(MusicPickerViewController* picker, const QVariantList& items) override;
    // VantorAudioRecorderControllerDelegate
    void audioRecorderController_didFinishWithAudioAtPath(VantorAudioRecorderController* controller,
                                                          const QString& path) override;
    // SelectGifViewControllerDelegate
    void selectedGif(const QString& path) override;
    // ui::AlertViewDelegate
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;

signals:
    // A make ended: with the file in Documents, with the failure message, or at the
    // sticker picker.
    void makeEnded();

protected:
    // How a screen built on this one differs in the shared steps.
    struct Variant {
        QString storyboard = QStringLiteral("VideoEditor");
        QStringList segmentTitles;   // empty: the localised "Video", "Audio", "Export Video"
        bool localizedTitles = true;
        // A picked video or a commentary makes its session before "Importing..." shows;
        // without one only the message shows.
        bool sessionBeforeIndicator = false;
        bool logsImportedVideoSize = false;
        bool reconfiguresAudioSession = true;
        bool removesRecordedTakes = true;   // the recorder's take goes once it is copied
    };
    Variant variant_;

    // The bar items of the three tabs (doneBtn_ is made before).
    virtual void makeBarItems();
    // The screen's own texts: localised unless the variant keeps them literal.
    QString screenText(const QString& key) const;
    static void showPlainAlert(const QString& message);
    static QString importErrorText();

    struct ClipInput {
        QUrl url;
        float duration = 0;
        int32_t transition = 0;
    };
    void setupUI();
    void setupControlBar();
    void setupData();
    void layoutPanels();
    void showPanel(int index);
    QWidget* hudHost();
    std::vector<ClipInput> clipInputs() const;
    static void fillEditor(SimpleEditor& editor, const std::vector<ClipInput>& clips, const QUrl& commentary);
    // The export's session and its name in Documents, or why there is none.
    struct PreparedExport {
        std::shared_ptr<media::ExportSession> session;
        QString name;
        QString why;
    };
    void startVideoExport(const PreparedExport& prepared);
    void videoExported(const std::shared_ptr<media::ExportSession>& session);
    void startAudioMerge(const std::shared_ptr<media::ExportSession>& merge);
    void mergeFinished(const std::shared_ptr<media::ExportSession>& session);
    // A job of this screen's, cancelled at the screen's end.
    std::shared_ptr<fnd::Job> track(std::shared_ptr<fnd::Job> job);
    void endMake();
    bool canMake() const;
    // `cutShort`: what is said of a source cut short, once its clip is added.
    void audioImportFinished(const AudioObjectRef& clip, bool reportFailure = true, const QString& cutShort = {});
    void importNextAudio();
    // `why`: the cause in words, when known.
    void showImportError(const QString& why = {});

    QString videoItemPathForEditing_;
    QColor backgroundColor_;
    QColor controlBarColor_;
    int videoIndex_ = 0;
    int audioIndex_ = 0;
    bool isAddGifAtEnd_ = false;
    QUrl sOuputVideoPath_;
    // The sticker screens' input (an export in the caches) goes once they are done with it:
    // when the screen it was handed to goes, a new make starts or this screen goes.
    void removeStickerInput();
    int stickerInputs_ = 0;   // exports handed to the sticker screens so far
    QPointer<ui::AlertView> failAlert_;   // the failure message shown last
    QPointer<ui::SegmentedControl> controlBar_;
    QPointer<VideoView> videoView_;
    QPointer<AudioView> audioView_;
    QPointer<MakeView> makeView_;
    QPointer<ui::NavigationController> imagePickerController_;
    QPointer<ui::ProgressHUD> progressHUD_;
    // The panels' edits under way, each holding the spinner ("SHOW_PROGRESS_HUD").
    std::vector<ui::ProgressHUD::Hold> panelHolds_;
    std::shared_ptr<SimpleEditor> videoEditor_;
    ui::BarButtonItem* doneBtn_ = nullptr;
    ui::BarButtonItem* barBtnAddVideo_ = nullptr;
    ui::BarButtonItem* barBtnPlayVideoPreview_ = nullptr;
    ui::Button* btnPlayVideoPreview_ = nullptr;
    ui::BarButtonItem* barBtnAddAudio_ = nullptr;
    ui::BarButtonItem* barBtnRecordAudio_ = nullptr;

    struct PendingAudio {
        QUrl url;
        bool owned = false;   // a recorder's take, removed once imported
    };
    std::deque<PendingAudio> pendingAudio_;
    QString ownedTake_;
    bool audioImportRunning_ = false;
    int importsRunning_ = 0;
    bool making_ = false;
    // The jobs under way (so the screen's end can cancel them).
    std::vector<std::weak_ptr<fnd::Job>> running_;
};
