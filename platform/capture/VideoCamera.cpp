/*
 * Runs a camera node on the shared device. startCameraCapture applies the preset, sets capturing_
 * and subscribes, after which the device calls cameraFrame and cameraAudio. stopCameraCapture
 * clears the flag and unsubscribes. Frames arriving while not capturing are dropped, front-camera
 * frames are mirrored when asked, and sound goes only to the audio target read under audioMutex_.
 */
#include "platform/capture/VideoCamera.h"

namespace cap {

std::shared_ptr<VideoCamera> VideoCamera::initWithSessionPreset(SessionPreset preset, CameraDevice& device)
{
    return std::shared_ptr<VideoCamera>(new VideoCamera(preset, device));
}

VideoCamera::~VideoCamera() { device_.unsubscribe(this); }

void VideoCamera::startCameraCapture()
{
    device_.setPreset(preset_);
    capturing_ = true;
    // shared_from_this needs the camera owned by a shared_ptr, which initWithSessionPreset
    // ensures; capturing_ is set first so the earliest frames are not dropped.
    device_.subscribe(shared_from_this());
    if (audioEncodingTarget())
        device_.setWantsSound(this, true);
}

void VideoCamera::stopCameraCapture()
{
    capturing_ = false;
    device_.unsubscribe(this);
}

void VideoCamera::rotateCamera()
{
    device_.selectNextCamera();
    front_ = !front_;
}

void VideoCamera::setAudioEncodingTarget(const std::shared_ptr<AudioTarget>& t)
{
    {
        std::lock_guard lk(audioMutex_);
        audio_ = t;
    }
    // The microphone is opened for a recording only.
    if (capturing_ || !t)
        device_.setWantsSound(this, t != nullptr);
}

std::shared_ptr<AudioTarget> VideoCamera::audioEncodingTarget() const
{
    std::lock_guard lk(audioMutex_);
    return audio_;
}

void VideoCamera::cameraFrame(const Frame& frame)
{
    if (!capturing_)
        return;
    if (front_ && mirrorFront_) {
        // A copy is mirrored so the caller's frame stays as it came.
        Frame m = frame;
        m.image = frame.image.mirrored(true, false);
        sendToTargets(m);
        return;
    }
    sendToTargets(frame);
}

void VideoCamera::cameraAudio(const AudioChunk& chunk)
{
    if (!capturing_)
        return;
    if (auto t = audioEncodingTarget())
        t->newAudio(chunk);
}

} // namespace cap
