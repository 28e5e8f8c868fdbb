/*
 * Builds one timeline from the clips, with a transition at each junction, an optional commentary
 * that ducks the clip sound, and a particle effect, for preview or for export.
 * buildCompositionObjectsForPlayback sizes the render, calls the transition builder and the
 * commentary step, then stores the resulting objects. getPlayerItem_andSynchronizedLayer and
 * assetExportSessionWithPreset read those stored objects afterwards.
 */
#include "video-maker/SimpleEditor.h"

#include "platform/media/ExportSession.h"
#include "video-maker/Transitions.h"

#include <cmath>

using namespace media;

namespace {

constexpr float kClipVolume = 1.0f;
constexpr float kDuckedVolume = 0.2f;

} // namespace

SimpleEditor::SimpleEditor()
{
    // Three default ranges of five seconds each; below, the ranges only bound the transition
    // length.
    clipTimeRanges_.assign(3, TimeRange(Time::zero(), Time(5, 1)));
}

std::shared_ptr<SimpleEditor> SimpleEditor::init()
{
    return std::shared_ptr<SimpleEditor>(new SimpleEditor());
}

AffineTransform SimpleEditor::fitTransform(const AssetTrack& track, const QSizeF& renderSize)
{
    // A missing track, an empty render or an empty natural size gives the default transform, which
    // changes nothing.
    if (track.isNull() || renderSize.isEmpty())
        return {};
    const QSizeF natural = track.naturalSize();
    if (natural.isEmpty())
        return {};
    // The display orientation, moved back to the origin.
    AffineTransform t = track.preferredTransform();
    // Mapped through the orientation, the rectangle may start at negative coordinates (after a
    // rotation, for example), so it is shifted back to the origin.
    const QRectF shown = t.mapRect(QRectF(QPointF(0, 0), natural));
    t = t.concat(AffineTransform::translation(-shown.x(), -shown.y()));
    // The fit keeps the aspect and centres the picture. A 1920x1080 track in a 1920x1920 render
    // scales by min(1, 1.78) = 1 and moves down by (1920 - 1080) / 2 = 420.
    const double s = std::min(renderSize.width() / shown.width(), renderSize.height() / shown.height());
    const double w = shown.width() * s, h = shown.height() * s;
    t = t.concat(AffineTransform::scale(s, s))
            .concat(AffineTransform::translation((renderSize.width() - w) / 2, (renderSize.height() - h) / 2));
    // A clip that already fills the render stays untouched (it passes through undrawn).
    if (t.fuzzyEquals(AffineTransform(), 1e-9))
        return {};
    return t;
}

void SimpleEditor::buildTransitionComposition_andVideoComposition(Composition& composition,
                                                                  VideoComposition& videoComposition)
{
    const QSizeF renderSize = composition.naturalSize();
    // Only clips that last some time take part; a clip that cannot be read adds nothing.
    std::vector<size_t> used;
    // used holds indices into clips_, so later lookups in clipTimeRanges_ and clipTransitionType_
    // go by each clip's own index even when earlier clips were skipped.
    for (size_t i = 0; i < clips_.size(); ++i)
        if (clips_[i] && clips_[i]->duration().isNumeric() && clips_[i]->duration() > Time::zero())
            used.push_back(i);

    // No transition longer than half of any clip: the caller's ranges, and the files' own
    // lengths too (whole-second ranges may be longer than the file).
    Time T = transitionDuration_;
    if (!T.isNumeric() || T < Time::zero())
        T = Time::zero();
    for (size_t i : used) {
        if (i < clipTimeRanges_.size() && clipTimeRanges_[i].duration().isNumeric()) {
            const Time half = clipTimeRanges_[i].duration().multiplyByRatio(1, 2);
            T = Time::minimum(T, Time::maximum(half, Time::zero()));
        }
        // Example: a T of 2 s with clips of 3 s and 5 s, under the default 5 s ranges, ends at 1.5
        // s, half the shorter file.
        T = Time::minimum(T, clips_[i]->duration().multiplyByRatio(1, 2));
    }
    lastT_ = T;
    lastCodes_.clear();

    // Consecutive clips alternate between two tracks of each kind (k % 2), so the tail of one clip
    // and the head of the next can overlap in time.
    CompositionTrack* video[2] = {composition.addTrack(MediaType::Video), composition.addTrack(MediaType::Video)};
    CompositionTrack* audio[2] = {composition.addTrack(MediaType::Audio), composition.addTrack(MediaType::Audio)};

    struct Placed {
        int trackID;
        AffineTransform base;
        TimeRange pass;
        TimeRange transition;
    };
    std::vector<Placed> placed;
    Time cursor = Time::zero();
    for (size_t k = 0; k < used.size(); ++k) {
        const AssetRef& asset = clips_[used[k]];
        const Time d = asset->duration();
        const TimeRange whole(Time::zero(), d);
        const AssetTrack v = asset->firstTrack(MediaType::Video);
        const AssetTrack a = asset->firstTrack(MediaType::Audio);
        if (!v.isNull())
            video[k % 2]->insertTimeRange(whole, v, cursor);
        if (!a.isNull())
            audio[k % 2]->insertTimeRange(whole, a, cursor);
        const bool follows = k + 1 < used.size();
        Time passStart = cursor, passLength = d;
        if (k > 0) {
            passStart = passStart + T;
            passLength = passLength - T;
        }
        if (follows)
            passLength = passLength - T;
        // The next clip starts T before this one ends. With three 5 s clips and T = 1 s, the clips
        // start at 0, 4 and 8 s; the passes run 0–4, 5–8 and 9–13; the transitions run 4–5 and
        // 8–9; the total is 13 s.
        cursor = cursor + d - T;
        placed.push_back({video[k % 2]->trackID(), fitTransform(v, renderSize), TimeRange(passStart, passLength),
                          TimeRange(cursor, T)});
    }

    std::vector<VideoCompositionInstruction> instructions;
    for (size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        VideoCompositionInstruction pass(p.pass);
        VideoCompositionLayerInstruction layer(p.trackID);
        // The fit is set only when it changes something, so a clip that already fills the render
        // carries no transform.
        if (!p.base.isIdentity())
            layer.setTransform(p.base, p.pass.start());
        pass.appendLayerInstruction(layer);
        instructions.push_back(pass);
        if (k + 1 < placed.size()) {
            const size_t clipIndex = used[k];
            // Each junction takes its transition from the outgoing clip's entry. A clip without an
            // entry asks for Transitions::kNone, which resolve then maps to a code.
            const int32_t asked = clipIndex < clipTransitionType_.size() ? clipTransitionType_[clipIndex] : Transitions::kNone;
            const int32_t code = Transitions::resolve(asked);
            lastCodes_.push_back(code);
            VideoCompositionInstruction transition(p.transition);
            VideoCompositionLayerInstruction outgoing(p.trackID);
            VideoCompositionLayerInstruction incoming(placed[k + 1].trackID);
            // applyRamps receives both clips' fit transforms and the junction's range, and shapes
            // the outgoing and incoming layers together.
            Transitions::applyRamps(code, outgoing, p.base, incoming, placed[k + 1].base, p.transition, renderSize);
            transition.setLayerInstructions({outgoing, incoming});
            instructions.push_back(transition);
        }
    }
    videoComposition.setInstructions(std::move(instructions));
}

void SimpleEditor::addCommentaryTrackToComposition_withAudioMix(Composition& composition, AudioMix& audioMix)
{
    // The clip tracks are listed before the commentary track is added, so only they get the
    // ducking ramps.
    const std::vector<CompositionTrack*> clipTracks = composition.tracks(MediaType::Audio);
    if (!commentary_)
        return;
    const AssetTrack sound = commentary_->firstTrack(MediaType::Audio);
    const Time start = commentaryStartTime_.isNumeric() ? Time::maximum(commentaryStartTime_, Time::zero()) : Time::zero();
    // The commentary is clamped to the timeline. A start of 2 s with 3 s of sound in a 10 s
    // composition covers 2–5 s; a start at 12 s covers nothing.
    const Time end = Time::minimum(start + commentary_->duration(), composition.duration());
    // Nothing to lay over: no sound, or a start at or after the end.
    if (sound.isNull() || !(end > start))
        return;
    const TimeRange range(start, end - start);
    CompositionTrack* track = composition.addTrack(MediaType::Audio);
    track->insertTimeRange(TimeRange(Time::zero(), range.duration()), sound, range.start());

    const Time half(1, 2);
    std::vector<AudioMixInputParameters> params;
    for (CompositionTrack* clip : clipTracks) {
        AudioMixInputParameters p(clip->trackID());
        // Each clip track fades from full volume to 0.2 over the half second before the commentary
        // and back over the half second after. For 2–5 s, that is down over 1.5–2 s and up over
        // 5–5.5 s.
        p.setVolumeRamp(kClipVolume, kDuckedVolume, TimeRange(range.start() - half, half));
        p.setVolumeRamp(kDuckedVolume, kClipVolume, TimeRange(range.end(), half));
        params.push_back(p);
    }
    audioMix.setInputParameters(std::move(params));
}

std::shared_ptr<ParticleEmitter> SimpleEditor::addEffect_andEffectType_ifForPlayback(const QSizeF& size,
                                                                                    int32_t effectType,
                                                                                    bool playback) const
{
    return std::make_shared<ParticleEmitter>(size, effectType, playback);
}

void SimpleEditor::buildCompositionObjectsForPlayback(bool playback)
{
    // Render size: the largest width and the largest height among the clips.
    float W = 0, H = 0;
    for (const AssetRef& c : clips_) {
        if (!c)
            continue;
        const QSizeF n = c->naturalSize();
        W = std::max(W, float(n.width()));
        H = std::max(H, float(n.height()));
    }
    const QSizeF size(W, H);
    auto composition = Composition::create();
    composition->setNaturalSize(size);
    auto videoComposition = VideoComposition::create();
    buildTransitionComposition_andVideoComposition(*composition, *videoComposition);

    std::shared_ptr<AudioMix> mix;
    // Without commentary no mix is made, so audioMix_ ends up null.
    if (commentary_) {
        mix = AudioMix::create();
        addCommentaryTrackToComposition_withAudioMix(*composition, *mix);
    }

    std::shared_ptr<ParticleEmitter> effect = addEffect_andEffectType_ifForPlayback(size, effectType_, playback);
    // The export draws the effect through the compositor's overlay; an effect that draws
    // nothing is left out so plain stretches still pass through undrawn.
    if (!playback && !effect->drawsNothing()) {
        videoComposition->setOverlay([effect](QPainter& painter, const Time& time, const QSizeF&) {
            effect->draw(painter, time.seconds());
        });
    }
    videoComposition->setFrameDuration(Time(1, 30));
    videoComposition->setRenderSize(size);

    composition_ = composition;
    videoComposition_ = videoComposition;
    audioMix_ = mix;
    // The layer is cleared on every build and set again only by a playback build.
    synchronizedLayer_.reset();

    if (playback) {
        // Previews wider than 640 render at half scale; a 1920-wide render previews at 960.
        if (W > 640)
            videoComposition->setRenderScale(0.5f);
        playerItem_ = std::make_shared<PlayerItem>(PlayerItem::withComposition(composition, videoComposition, mix));
        synchronizedLayer_ = effect;
    }
}

void SimpleEditor::getPlayerItem_andSynchronizedLayer(std::shared_ptr<PlayerItem>* item,
                                                      std::shared_ptr<ParticleEmitter>* layer) const
{
    if (item)
        *item = playerItem_;
    if (layer)
        *layer = synchronizedLayer_;
}

std::shared_ptr<ExportSession> SimpleEditor::assetExportSessionWithPreset(const QString& preset) const
{
    // Null until some build has run, or when no session can be made. The session uses the last
    // build's objects, so the effect reaches the export only after a build with playback false.
    if (!composition_)
        return nullptr;
    auto session = ExportSession::create(CompositionRef(composition_), preset);
    if (!session)
        return nullptr;
    session->setVideoComposition(videoComposition_);
    session->setAudioMix(audioMix_);
    return session;
}
