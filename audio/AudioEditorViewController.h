#pragma once
#include "audio/AudioEditorView.h"
#include "audio/MusicPickerViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace fnd {
class Job;
}
namespace media {
class ExportSession;
}
// The audio editor: imports the file it was opened for as the first clip, more songs
// through the music picker, shows the clips in the audio clip panel for editing, and on
// "Done" joins them into one M4A saved in Documents as "Audio-<MMdd-HH-mm-ss>.m4a" (the
// first free name). Picked songs import one after another, each starting when the one
// before has ended, whatever its outcome. The panel's edits show the screen's indicator.
class AudioEditorViewController : public ui::ViewController,
                                  public MusicPickerViewControllerDelegate,
                                  public ui::AlertViewDelegate {
    Q_OBJECT
public:
    explicit AudioEditorViewController(QObject* parent = nullptr);
    ~AudioEditorViewController() override;

    // The caller wraps the screen in a navigation controller and presents that.
    static AudioEditorViewController* initWithAudioItemPathForEdting(const QString& path);

    void loadView() override;
    void viewDidLoad() override;

    QString audioItemPathForEdting() const { return audioItemPathForEdting_; }
    int audioIndex() const { return audioIndex_; }
    AudioEditorView* audioView();
    ui::ProgressHUD* progressHUD() const { return progressHUD_; }
    // Whether an import (or a chain of them) or the save is running.
    bool isBusy() const { return importing_ || saving_; }

    // "audio(<n>).m4a" with the counter, which then moves on.
    QString getFileAudioName();
    // The first free "Documents/Audio-<MMdd-HH-mm-ss>[-n].m4a" for a time.
    static QString fileNameFromTime(const QDateTime& time);
    // The clock that names a saved file (the wall clock unless a test sets its own).
    static void setClock(std::function<QDateTime()> clock);

    void importAudioWithUrl_fileName(const QUrl& url, const QString& fileName);
    void importAudio();
    void doExportAudio();
    void dismissThis();

    void musicPicker_didPickMediaItems(MusicPickerViewController* picker, const QVariantList& items) override;
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;

    void showProgressHUDwithText(const QString& text);
    void hideProgressHUD();

private:
    void importNext();
    void startImport(const std::shared_ptr<media::ExportSession>& session, const QString& why);
    // `why`: the failure's reason in words, said under the general message when known; with
    // a clip, what is said of a source cut short.
    void importFinished(const AudioObjectRef& clip, const QString& why = {});
    // The indicator follows the job's progress; the screen's end cancels the job.
    void getExportSessionProgress(const std::shared_ptr<fnd::Job>& job);
    void startSave(const std::shared_ptr<media::ExportSession>& session);
    void saveFinished(const std::shared_ptr<media::ExportSession>& session);
    // `why`: what kept the save from Documents, in words, said under the general message.
    void showFail(const QString& why = {});
    void showSuccess(const QString& message);
    ui::AlertView* showExportMessage(const QString& message);

    QString audioItemPathForEdting_;
    int audioIndex_ = 0;
    QPointer<ui::ProgressHUD> progressHUD_;
    std::deque<QUrl> pendingImports_;
    bool importing_ = false;
    bool saving_ = false;
    std::shared_ptr<fnd::Job> running_;
    // The panel's edit (one at a time) holds the spinner, apart from the imports' indicator.
    ui::ProgressHUD::Hold editHold_;
    // A failed save's notice: its OK leaves the editor open, with its clips, to try again.
    QPointer<ui::AlertView> failAlert_;
};
