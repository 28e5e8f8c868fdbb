#pragma once
#include "audio/VantorInternalAudioRecorderController.h"   // completes the recorder's inline accessor
#include "video-maker/SCameraViewControllerDelegate.h"
#include "video-maker/ViewController.h"

#include <QString>

namespace ui {
class BarButtonItem;
class Button;
}

// The camera clip mixer, root of the "SCamera" storyboard's navigation controller: the
// video maker's three panels (clips, audio, make) whose clips come from the square camera.
// The camera covers the mixer as soon as it loads and whenever the record button is
// tapped; each camera session's takes are appended to the clip list with their film
// strips, which are drawn off the GUI thread under the indicator. Music, the commentary
// recorder, the preview and the make work as on the video maker; answering the message of
// a saved movie closes it (after a failure it stays, with its clips). The takes go with
// the mixer. What differs besides: buttons wrapped in its bar items, literal titles, and
// imports that make their session before the indicator shows (without one, only the
// message). Main thread.
class MixVideoAudioViewController : public ViewController, public SCameraViewControllerDelegate {
    Q_OBJECT
public:
    static inline const QString kStoryboard = QStringLiteral("SCamera");

    explicit MixVideoAudioViewController(QObject* parent = nullptr);
    ~MixVideoAudioViewController() override;

    void viewDidLoad() override;

    ui::Button* btnAddVideo() const { return btnAddVideo_; }
    ui::Button* btnAddAudio() const { return btnAddAudio_; }
    ui::Button* btnRecordAudio() const { return btnRecordAudio_; }
    ui::BarButtonItem* barBtnResetVideo() const { return barBtnResetVideo_; }

    void doRecordVideo();
    void resetVideo();

    // SCameraViewControllerDelegate
    void didRecordFinish(QList<VideoObjectRef>& arrListVideo) override;
    // VideoViewDelegate: only the button's state follows the list; its bar item stays enabled.
    void addNewVideo() override;
    void removeAllVideo() override;
    // ui::AlertViewDelegate
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;

signals:
    // A batch of camera takes is in the clip list.
    void cameraClipsAdded();

protected:
    void makeBarItems() override;

private:
    ui::Button* btnAddVideo_ = nullptr;
    ui::Button* btnAddAudio_ = nullptr;
    ui::Button* btnRecordAudio_ = nullptr;
    ui::BarButtonItem* barBtnResetVideo_ = nullptr;
};
