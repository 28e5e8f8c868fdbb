// VantorAudioRecorderController is the commentary recorder (presented modally).
#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/WeakRef.h"

#include <QColor>
#include <QPointer>
#include <QString>

class VantorAudioRecorderController;
class VantorInternalAudioRecorderController;

class VantorAudioRecorderControllerDelegate {
public:
    virtual ~VantorAudioRecorderControllerDelegate() = default;
    // A take of 5 s or more is ready in this file; the receiver owns it from now on.
    virtual void audioRecorderController_didFinishWithAudioAtPath(VantorAudioRecorderController* controller,
                                                                  const QString& path) = 0;
    // Optional.
    virtual bool answersAudioRecorderControllerDidCancel() const { return false; }
    virtual void audioRecorderControllerDidCancel(VantorAudioRecorderController* controller) { Q_UNUSED(controller); }
};

// The commentary recorder, presented modally: a navigation controller whose only screen
// records the microphone into the temporary folder, plays the take back and hands it to
// the delegate on "Done". Takes shorter than 5 s are refused.
class VantorAudioRecorderController : public ui::NavigationController {
    Q_OBJECT
public:
    explicit VantorAudioRecorderController(QObject* parent = nullptr);

    void loadView() override;

    VantorInternalAudioRecorderController* internalController() const;
    VantorAudioRecorderControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VantorAudioRecorderControllerDelegate* d);
    QColor normalTintColor() const { return normalTintColor_; }
    void setNormalTintColor(const QColor& c) { normalTintColor_ = c; }
    QColor recordingTintColor() const { return recordingTintColor_; }
    void setRecordingTintColor(const QColor& c) { recordingTintColor_ = c; }
    QColor playingTintColor() const { return playingTintColor_; }
    void setPlayingTintColor(const QColor& c) { playingTintColor_ = c; }

private:
    QPointer<VantorInternalAudioRecorderController> inner_;
    ui::WeakRef<VantorAudioRecorderControllerDelegate> delegate_;
    QColor normalTintColor_, recordingTintColor_, playingTintColor_;
};
