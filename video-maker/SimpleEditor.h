#pragma once
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/Player.h"
#include "platform/media/TimeRange.h"
#include "platform/media/VideoComposition.h"
#include "video-maker/ParticleEmitter.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace media {
class ExportSession;
}

// Turns an ordered list of clips into one timeline: the clips alternate between two video
// and two audio tracks and overlap by the transition length at each junction; each clip
// shows alone between junctions and the chosen transition runs in each overlap. An
// optional commentary lowers the clips' sound while it plays, and a particle effect is
// drawn over the picture. Builds run synchronously on the caller's thread; the inputs
// keep their values from one build to the next.
class SimpleEditor {
public:
    static std::shared_ptr<SimpleEditor> init();

    const std::vector<media::AssetRef>& clips() const { return clips_; }
    void setClips(std::vector<media::AssetRef> v) { clips_ = std::move(v); }
    // One per clip; only their durations are used, to cap the transition length.
    const std::vector<media::TimeRange>& clipTimeRanges() const { return clipTimeRanges_; }
    void setClipTimeRanges(std::vector<media::TimeRange> v) { clipTimeRanges_ = std::move(v); }
    // Entry i: the transition code of the junction after clip i (a missing entry is "None").
    const std::vector<int32_t>& clipTransitionType() const { return clipTransitionType_; }
    void setClipTransitionType(std::vector<int32_t> v) { clipTransitionType_ = std::move(v); }
    int32_t effectType() const { return effectType_; }
    void setEffectType(int32_t v) { effectType_ = v; }
    const media::AssetRef& commentary() const { return commentary_; }
    void setCommentary(media::AssetRef v) { commentary_ = std::move(v); }
    media::Time commentaryStartTime() const { return commentaryStartTime_; }
    void setCommentaryStartTime(const media::Time& v) { commentaryStartTime_ = v; }
    media::Time transitionDuration() const { return transitionDuration_; }
    void setTransitionDuration(const media::Time& v) { transitionDuration_ = v; }

    // Builds everything from the inputs: false for an export, true for a preview.
    void buildCompositionObjectsForPlayback(bool playback);

    std::shared_ptr<media::Composition> composition() const { return composition_; }
    std::shared_ptr<media::VideoComposition> videoComposition() const { return videoComposition_; }
    std::shared_ptr<media::AudioMix> audioMix() const { return audioMix_; }   // null without commentary
    // What a preview plays: the composition with its video composition and audio mix (at
    // the video composition's render scale).
    std::shared_ptr<media::PlayerItem> playerItem() const { return playerItem_; }
    // The effect layer of a preview build, to draw over the preview in its own
    // coordinates; cleared by an export build.
    std::shared_ptr<ParticleEmitter> synchronizedLayer() const { return synchronizedLayer_; }
    void getPlayerItem_andSynchronizedLayer(std::shared_ptr<media::PlayerItem>* item,
                                            std::shared_ptr<ParticleEmitter>* layer) const;

    // An unstarted export of the composition with the video composition and audio mix.
    std::shared_ptr<media::ExportSession> assetExportSessionWithPreset(const QString& preset) const;

    // The steps of a build.
    void buildTransitionComposition_andVideoComposition(media::Composition& composition,
                                                        media::VideoComposition& videoComposition);
    void addCommentaryTrackToComposition_withAudioMix(media::Composition& composition, media::AudioMix& audioMix);
    std::shared_ptr<ParticleEmitter> addEffect_andEffectType_ifForPlayback(const QSizeF& size, int32_t effectType,
                                                                          bool playback) const;

    // Of the last build: the transition length and the code each junction got (0 drawn).
    media::Time lastTransitionLength() const { return lastT_; }
    const std::vector<int32_t>& lastTransitionCodes() const { return lastCodes_; }
    // How a clip's picture is placed in the render: its display orientation, then scaled
    // to fit (aspect kept) and centred.
    static media::AffineTransform fitTransform(const media::AssetTrack& track, const QSizeF& renderSize);

private:
    SimpleEditor();

    std::vector<media::AssetRef> clips_;
    std::vector<media::TimeRange> clipTimeRanges_;
    std::vector<int32_t> clipTransitionType_;
    int32_t effectType_ = 0;
    media::AssetRef commentary_;
    media::Time commentaryStartTime_ = media::Time(2, 1);
    media::Time transitionDuration_ = media::Time(1, 1);

    std::shared_ptr<media::Composition> composition_;
    std::shared_ptr<media::VideoComposition> videoComposition_;
    std::shared_ptr<media::AudioMix> audioMix_;
    std::shared_ptr<media::PlayerItem> playerItem_;
    std::shared_ptr<ParticleEmitter> synchronizedLayer_;
    media::Time lastT_ = media::Time::zero();
    std::vector<int32_t> lastCodes_;
};
