#pragma once
#include "platform/capture/CameraDevice.h"

#include <atomic>

namespace cap {

// A screen's camera node: subscribes to the shared device while capturing and sends
// every frame (mirrored for the front camera when asked) to its targets, and the sound
// to its one audio target.
class VideoCamera : public Output, public CameraSubscriber, public std::enable_shared_from_this<VideoCamera> {
public:
    static std::shared_ptr<VideoCamera> initWithSessionPreset(SessionPreset preset, CameraDevice& device = CameraDevice::shared());
    ~VideoCamera() override;

    void startCameraCapture();
    void stopCameraCapture();
    bool isCapturing() const { return capturing_; }
    // Walks to the next camera of the device and flips the front flag.
    void rotateCamera();
    bool isFrontFacing() const { return front_; }
    void setFrontFacing(bool front) { front_ = front; }
    void setHorizontallyMirrorFrontFacingCamera(bool on) { mirrorFront_ = on; }
    bool horizontallyMirrorFrontFacingCamera() const { return mirrorFront_; }
    SessionPreset sessionPreset() const { return preset_; }

    // Main thread. While set (and capturing) the device keeps its microphone open; see
    // CameraDevice::hasMicrophone() for whether sound comes.
    void setAudioEncodingTarget(const std::shared_ptr<AudioTarget>& t);
    std::shared_ptr<AudioTarget> audioEncodingTarget() const;

    void cameraFrame(const Frame& frame) override;
    void cameraAudio(const AudioChunk& chunk) override;

private:
    VideoCamera(SessionPreset preset, CameraDevice& device) : device_(device), preset_(preset) {}
    CameraDevice& device_;
    SessionPreset preset_;
    std::atomic<bool> capturing_{false}, front_{false}, mirrorFront_{false};
    mutable std::mutex audioMutex_;
    std::shared_ptr<AudioTarget> audio_;
};

} // namespace cap
