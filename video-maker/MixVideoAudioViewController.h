#pragma once
#include "audio/AudioView.h"
#include "audio/MusicPickerViewController.h"
#include "audio/VantorAudioRecorderController.h"
#include "audio/VantorInternalAudioRecorderController.h"   // completes the recorder's inline accessor
#include "capture/SCameraViewControllerDelegate.h"
#include "media-library/VistaImagePickerController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"
#include "video-maker/MakeView.h"
#include "video-maker/SelectGifViewController.h"
#include "video-maker/VideoView.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>

class SimpleEditor;
namespace media {
class ExportSession;
}
namespace ui {
class BarButtonItem;
class Button;
class ProgressHUD;
class SegmentedControl;
}

// The camera clip mixer, root of the "SCamera" storyboard's navigation controller: the
// video maker's three panels (clips, audio, make) whose clips come from the square camera.
// The camera covers the mixer as soon as it loads and whenever the record button is
// tapped; each camera session's takes are appended to the clip list with their film
// strips, which are drawn off the GUI thread under the indicator. Music, the commentary
// recorder, the preview and the make (one commentary joined from the audio clips, the
// clips with their transitions, the first free "Export[-n].mp4" in Documents, or the
// sticker screens) work as on the video maker; answering the make's message closes it.
//
// Imports run one at a time in the order asked; a make is refused while clips or songs
// are still coming in. Exports run on the work pool; the screen polls their progress and
// gets their end on the main queue. Main thread.
class MixVideoAudioViewController : public ui::ViewController,
                                    public SCameraViewControllerDelegate,
                                    public VideoViewDelegate,
                                    public AudioViewDelegate,
                                    public MakeViewDelegate,
                                    public VistaImagePickerControllerDelegate,
                                    public MusicPickerViewControllerDelegate,
                                    public VantorAudioRecorderControllerDelegate,
                                    public SelectGifViewControllerDelegate,
                                    public ui::AlertViewDelegate {
    Q_OBJECT
public:
    static constexpr float kMinimumVideoLength = 2.0f;
    static inline const QString kStoryboard = QStringLiteral("SCamera");

    explicit MixVideoAudioViewController(QObject* parent = nullptr);
    ~MixVideoAudioViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    ui::SegmentedControl* controlBar() const { return controlBar_; }
    VideoView* videoView() const { return videoView_; }
    AudioView* audioView() const { return audioView_; }
    MakeView* makeView() const { return makeView_; }
    ui::BarButtonItem* doneBtn() const { return doneBtn_; }
    ui::Button* btnAddVideo() const { return btnAddVideo_; }
    ui::BarButtonItem* barBtnAddVideo() const { return barBtnAddVideo_; }
    ui::Button* btnPlayVideoPreview() const { return btnPlayVideoPreview_; }
    ui::BarButtonItem* barBtnPlayVideoPreview() const { return barBtnPlayVideoPreview_; }
    ui::Button* btnAddAudio() const { return btnAddAudio_; }
    ui::BarButtonItem* barBtnAddAudio() const { return barBtnAddAudio_; }
    ui::Button* btnRecordAudio() const { return btnRecordAudio_; }
    ui::BarButtonItem* barBtnRecordAudio() const { return barBtnRecordAudio_; }
    ui::BarButtonItem* barBtnResetVideo() const { return barBtnResetVideo_; }
    ui::ProgressHUD* progressHUD() const { return progressHUD_; }
    const std::shared_ptr<SimpleEditor>& videoEditor();
    int videoIndex() const { return videoIndex_; }
    int audioIndex() const { return audioIndex_; }
    bool isAddGifAtEnd() const { return isAddGifAtEnd_; }
    QUrl sOuputVideoPath() const { return sOuputVideoPath_; }
    // Clips (camera strips, picked videos) or songs still coming in, or a make running.
    bool isImporting() const { return importsRunning_ > 0 || !pendingAudio_.empty(); }
    bool isMaking() const { return making_; }

    QString getFileVideoName();
    QString getFileAudioName();
    // The first of "Export.mp4", "Export-1.mp4", ... free in the folder.
    static QString exportNameIn(const QString& folder);

    // Tabs and bar items.
    void controlBarChanged();
    void showVideoView();
    void showAudioView();
    void showMakeView();
    void doRecordVideo();
    void resetVideo();
    void importVideo();
    void importAudio();
    void recordAudio();
    void playVideoPreview();
    void dismissThis();

    void importVideoUrl(const QUrl& url);
    void importAudioWithUrl_fileName(const QUrl& url, const QString& fileName);

    void showProgressHUDwithText(const QString& text);
    void hideProgressHUD();
    void getExportSessionProgress(const std::shared_ptr<media::ExportSession>& session);
    void showNormalProgress(bool show);

    void prepareVideoEditorWithCommentary(const QUrl& commentary);
    void exportVideo(const QUrl& commentary);
    void showSuccess(const QUrl& url);
    void showFail();
    void openSelectedGifView();

    // SCameraViewControllerDelegate
    void didRecordFinish(QList<VideoObjectRef>& arrListVideo) override;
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
    // A batch of camera takes is in the clip list.
    void cameraClipsAdded();
    // A make ended: with the file in Documents, with the failure message, or at the
    // sticker picker.
    void makeEnded();

private:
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
    void startVideoExport(const std::shared_ptr<media::ExportSession>& session);
    void videoExported(const std::shared_ptr<media::ExportSession>& session);
    void mergeFinished(const std::shared_ptr<media::ExportSession>& session);
    void endMake();
    bool canMake() const;
    void audioImportFinished(const AudioObjectRef& clip);
    void importNextAudio();
    void showImportError();
    void updateProgress(const std::weak_ptr<media::ExportSession>& session);

    QColor backgroundColor_;
    QColor controlBarColor_;
    int videoIndex_ = 0;
    int audioIndex_ = 0;
    bool isAddGifAtEnd_ = false;
    QUrl sOuputVideoPath_;
    QPointer<ui::SegmentedControl> controlBar_;
    QPointer<VideoView> videoView_;
    QPointer<AudioView> audioView_;
    QPointer<MakeView> makeView_;
    QPointer<VistaImagePickerController> imagePickerController_;
    QPointer<ui::ProgressHUD> progressHUD_;
    std::shared_ptr<SimpleEditor> videoEditor_;
    ui::BarButtonItem* doneBtn_ = nullptr;
    ui::Button* btnAddVideo_ = nullptr;
    ui::BarButtonItem* barBtnAddVideo_ = nullptr;
    ui::Button* btnPlayVideoPreview_ = nullptr;
    ui::BarButtonItem* barBtnPlayVideoPreview_ = nullptr;
    ui::Button* btnAddAudio_ = nullptr;
    ui::BarButtonItem* barBtnAddAudio_ = nullptr;
    ui::Button* btnRecordAudio_ = nullptr;
    ui::BarButtonItem* barBtnRecordAudio_ = nullptr;
    ui::BarButtonItem* barBtnResetVideo_ = nullptr;

    std::deque<QUrl> pendingAudio_;
    bool audioImportRunning_ = false;
    int importsRunning_ = 0;
    bool making_ = false;
    std::vector<std::weak_ptr<media::ExportSession>> running_;
};
