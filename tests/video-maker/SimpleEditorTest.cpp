/*
 * Tests how SimpleEditor lays clips out in time, caps transitions, ducks clip sound under a
 * commentary, handles sparse input, and scales clips to the render size, plus the preview scale,
 * the particle overlay and how the renderer treats a degenerate layer. Small helpers do the setup
 * for each test: editorFor opens the files, gives each clip its whole length and a transition
 * code, and exportTo runs a real export. Each check then calls buildCompositionObjectsForPlayback
 * before reading the composition, video composition or audio mix, because those are rebuilt on
 * every call. Timing checks allow 0.02 s of slack for rounding at timescale 600.
 */
#include "platform/media/ExportSession.h"
#include "platform/media/Renderer.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/Transitions.h"
#include "video-maker/VideoUtils.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace media;
using namespace testsupport;

namespace {

TimeRange secs(double start, double length)
{
    // Timescale 600 matches the editor setup, so 1.5 s becomes 900/600 exactly.
    return TimeRange(Time::fromSeconds(start, 600), Time::fromSeconds(length, 600));
}

std::shared_ptr<SimpleEditor> editorFor(const std::vector<QString>& paths, double transition, std::vector<int32_t> codes = {})
{
    auto e = SimpleEditor::init();
    std::vector<AssetRef> clips;
    std::vector<TimeRange> ranges;
    for (const QString& p : paths) {
        clips.push_back(Asset::open(p));
        // Each range starts at zero and spans the file's own duration, so a clip is used whole
        // unless a test overrides the ranges.
        ranges.push_back(TimeRange(Time::zero(), Time::fromSeconds(clips.back()->duration().seconds(), 600)));
    }
    e->setClips(clips);
    e->setClipTimeRanges(ranges);
    e->setTransitionDuration(Time::fromSeconds(transition, 600));
    // With no codes given, every clip gets code 19, one per path rather than one per transition.
    if (codes.empty())
        codes.assign(paths.size(), 19);
    // The codes are set after the transition duration, as in the editor's normal setup.
    e->setClipTransitionType(codes);
    return e;
}

void expectRange(const TimeRange& r, double start, double length, const char* what)
{
    EXPECT_NEAR(r.start().seconds(), start, 0.02) << what;
    EXPECT_NEAR(r.duration().seconds(), length, 0.02) << what;
}

QString exportTo(SimpleEditor& e, const QString& out)
{
    // The session is driven to completion on the calling thread; waitUntilFinished blocks until
    // the status is final.
    auto s = e.assetExportSessionWithPreset(PresetHighestQuality);
    s->setOutputURL(out);
    s->setOutputFileType(FileTypeMPEG4);
    s->setShouldOptimizeForNetworkUse(true);
    s->job();
    s->waitUntilFinished();
    // Returns an empty string only on Completed, so tests can compare against QString() and still
    // print the error text when an export fails.
    return s->status() == ExportSession::Status::Completed ? QString() : (s->error() ? s->error()->description : "failed");
}

} // namespace

// The worked layouts: transitions capped by half the shortest clip, alternating tracks,
// the length Σd − (n−1)·T.
TEST(SimpleEditor, LayoutOfTheWorkedExamples)
{
    const QString dir = makeTempDir("se");
    const QString c10 = clipfix::solid(dir + "/c10.mp4", "red", 64, 64, 10);
    const QString c3 = clipfix::solid(dir + "/c3.mp4", "blue", 64, 64, 3);
    const QString c8 = clipfix::solid(dir + "/c8.mp4", "green", 64, 64, 8);
    const QString d10 = clipfix::solid(dir + "/d10.mp4", "white", 64, 64, 10);
    ASSERT_FALSE(c10.isEmpty() || c3.isEmpty() || c8.isEmpty() || d10.isEmpty());

    // With clips of 10, 3 and 8 s and T = 2, the cap is half the shortest clip: min(2, 3/2) = 1.5.
    auto e = editorFor({c10, c3, c8}, 2.0);
    e->buildCompositionObjectsForPlayback(false);
    EXPECT_NEAR(e->lastTransitionLength().seconds(), 1.5, 1e-9);
    const auto& ins = e->videoComposition()->instructions();
    ASSERT_EQ(ins.size(), 5u);
    // Clip 0 alone runs from 0 to 10 − 1.5 = 8.5, then overlaps clip 1 for 1.5 s.
    expectRange(ins[0].timeRange(), 0, 8.5, "pass 0");
    expectRange(ins[1].timeRange(), 8.5, 1.5, "transition 0");
    // Clip 1 starts at 8.5 and ends at 11.5, and both of its ends lie inside transitions, so its
    // pass is 11.5 − 1.5 − 10 = 0 s but still present.
    expectRange(ins[2].timeRange(), 10, 0, "pass 1");
    expectRange(ins[3].timeRange(), 10, 1.5, "transition 1");
    // Clip 2 starts at 10 and ends at 18, so it plays alone from 11.5 for 6.5 s; the total is 21 −
    // 2·1.5 = 18.
    expectRange(ins[4].timeRange(), 11.5, 6.5, "pass 2");
    EXPECT_NEAR(e->composition()->duration().seconds(), 18, 0.02);
    EXPECT_TRUE(e->videoComposition()->validate(*e->composition()).isEmpty());
    // Tracks: video A, video B, audio A, audio B; A holds clips 0 and 2.
    const auto videos = e->composition()->tracks(MediaType::Video);
    const auto audios = e->composition()->tracks(MediaType::Audio);
    ASSERT_EQ(videos.size(), 2u);
    ASSERT_EQ(audios.size(), 2u);
    EXPECT_EQ(ins[0].layerInstructions()[0].trackID(), videos[0]->trackID());
    EXPECT_EQ(ins[2].layerInstructions()[0].trackID(), videos[1]->trackID());
    EXPECT_EQ(ins[4].layerInstructions()[0].trackID(), videos[0]->trackID());
    // The outgoing layer is first (on top).
    EXPECT_EQ(ins[1].layerInstructions()[0].trackID(), videos[0]->trackID());
    EXPECT_EQ(ins[3].layerInstructions()[0].trackID(), videos[1]->trackID());
    // Without a commentary, no audio mix is built.
    EXPECT_EQ(e->audioMix(), nullptr);

    auto two = editorFor({c10, d10}, 2.0);
    two->buildCompositionObjectsForPlayback(false);
    const auto& ins2 = two->videoComposition()->instructions();
    ASSERT_EQ(ins2.size(), 3u);
    // Two 10 s clips give a cap of 5, so the full 2 s transition is kept and the total is 20 − 2 =
    // 18.
    expectRange(ins2[0].timeRange(), 0, 8, "pass 0");
    expectRange(ins2[1].timeRange(), 8, 2, "transition");
    expectRange(ins2[2].timeRange(), 10, 8, "pass 1");
    EXPECT_NEAR(two->composition()->duration().seconds(), 18, 0.02);

    auto one = editorFor({c8}, 2.0);
    one->buildCompositionObjectsForPlayback(false);
    ASSERT_EQ(one->videoComposition()->instructions().size(), 1u);
    // A single clip has no neighbour, so the transition setting is ignored and one pass covers its
    // 8 s.
    expectRange(one->videoComposition()->instructions()[0].timeRange(), 0, 8, "single");
    EXPECT_NEAR(one->composition()->duration().seconds(), 8, 0.02);
}

// Ranges of whole seconds can claim more than the file holds; the transition still fits
// in half of each file, so no range turns negative and the export succeeds.
TEST(SimpleEditor, TransitionAlsoCappedByTheFilesOwnLength)
{
    const QString dir = makeTempDir("cap");
    const QString a = clipfix::solid(dir + "/a.mp4", "red", 64, 64, 1.5);
    const QString b = clipfix::solid(dir + "/b.mp4", "blue", 64, 64, 4);
    auto e = editorFor({a, b}, 2.0);
    // Both ranges claim 4 s, but clip a's file holds only 1.5 s, so the cap must come from the
    // file (1.5/2 = 0.75), not the range.
    e->setClipTimeRanges({secs(0, 4), secs(0, 4)});   // what whole-second records may say
    e->buildCompositionObjectsForPlayback(false);
    EXPECT_NEAR(e->lastTransitionLength().seconds(), 0.75, 0.02);
    for (const auto& i : e->videoComposition()->instructions())
        EXPECT_GE(i.timeRange().duration(), Time::zero());
    EXPECT_EQ(exportTo(*e, dir + "/out.mp4"), QString());
    // The output lasts 1.5 + 4 − 0.75 = 4.75 s; 0.15 s of slack allows for encoder frame rounding.
    EXPECT_NEAR(clipfix::probe(dir + "/out.mp4").duration, 1.5 + 4 - 0.75, 0.15);
}

// Ducking: the clips' sound falls to 0.2 over the half second before the commentary and
// comes back over the half second after it; a commentary longer than the video stops at
// its end.
TEST(SimpleEditor, CommentaryDucksTheClips)
{
    const QString dir = makeTempDir("duck");
    const QString c10 = clipfix::solid(dir + "/c10.mp4", "red", 64, 64, 10);
    const QString d10 = clipfix::solid(dir + "/d10.mp4", "blue", 64, 64, 10);
    const QString longTalk = clipfix::tone(dir + "/long.m4a", 30);
    const QString shortTalk = clipfix::tone(dir + "/short.m4a", 4);
    ASSERT_FALSE(longTalk.isEmpty() || shortTalk.isEmpty());

    auto e = editorFor({c10, d10}, 2.0);
    // The 30 s commentary starts at zero and outlasts the 18 s video.
    e->setCommentary(Asset::open(longTalk));
    e->setCommentaryStartTime(Time::zero());
    e->buildCompositionObjectsForPlayback(false);
    ASSERT_NE(e->audioMix(), nullptr);
    const auto audios = e->composition()->tracks(MediaType::Audio);
    ASSERT_EQ(audios.size(), 3u);
    EXPECT_NEAR(audios[2]->duration().seconds(), 18, 0.03);   // cut at the video's end
    // Only the two clip audio tracks get volume parameters; the commentary track plays at its own
    // level.
    ASSERT_EQ(e->audioMix()->inputParameters().size(), 2u);
    for (const auto& p : e->audioMix()->inputParameters()) {
        EXPECT_NE(p.trackID(), audios[2]->trackID());
        for (double t : {0.0, 5.0, 17.9})
            EXPECT_NEAR(p.volumeAtSeconds(t), 0.2, 1e-4) << t;
        // The ramp runs from 0.2 at 18 s to 1.0 at 18.5 s, so the midpoint 18.25 gives 0.6.
        EXPECT_NEAR(p.volumeAtSeconds(18.25), 0.6, 1e-3);
        EXPECT_NEAR(p.volumeAtSeconds(18.5), 1.0, 1e-4);
    }

    e->setCommentary(Asset::open(shortTalk));
    // A 4 s commentary at 5 s occupies 5–9 s, so the fall starts at 4.5 s and the rise ends at 9.5
    // s.
    e->setCommentaryStartTime(Time(5, 1));
    e->buildCompositionObjectsForPlayback(false);
    const auto& p = e->audioMix()->inputParameters().front();
    // The points are before the fall, its middle, the floor at both ends, the rise's middle and
    // after it.
    const std::pair<double, double> envelope[] = {{4.0, 1.0}, {4.75, 0.6}, {5.0, 0.2}, {8.9, 0.2}, {9.25, 0.6}, {9.6, 1.0}};
    for (auto [t, v] : envelope)
        EXPECT_NEAR(p.volumeAtSeconds(t), v, 1e-3) << t;
}

// Inputs the screens never give are handled without failure: a commentary without sound
// or starting at the end adds nothing; missing ranges and codes mean no cap and "None".
TEST(SimpleEditor, OddInputsBuildWithoutFailure)
{
    const QString dir = makeTempDir("odd");
    const QString a = clipfix::solid(dir + "/a.mp4", "red", 64, 64, 3);
    const QString b = clipfix::solid(dir + "/b.mp4", "blue", 64, 64, 3);
    const QString mute = clipfix::solid(dir + "/mute.mp4", "black", 64, 64, 3, false);
    const QString talk = clipfix::tone(dir + "/talk.m4a", 2);

    auto e = editorFor({a, b, a}, 1.0);
    // With the ranges and codes cleared, each of the three 3 s clips is used whole, and both joins
    // get code -1.
    e->setClipTimeRanges({});
    e->setClipTransitionType({});
    e->setCommentary(Asset::open(mute));
    e->buildCompositionObjectsForPlayback(false);
    // The commentary file has no sound, so no third audio track is added.
    EXPECT_EQ(e->composition()->tracks(MediaType::Audio).size(), 2u);
    EXPECT_EQ(e->lastTransitionCodes(), (std::vector<int32_t>{-1, -1}));
    // 3 × 3 − 2 × 1 = 7 s; the 1 s transition is below the 1.5 s cap.
    EXPECT_NEAR(e->composition()->duration().seconds(), 7, 0.02);

    e->setCommentary(Asset::open(talk));
    // A commentary starting at the composition's end has no time to play, so again no track is
    // added and the export still completes.
    e->setCommentaryStartTime(Time(7, 1));   // at the end
    e->buildCompositionObjectsForPlayback(false);
    EXPECT_EQ(e->composition()->tracks(MediaType::Audio).size(), 2u);
    EXPECT_EQ(exportTo(*e, dir + "/out.mp4"), QString());

    auto none = SimpleEditor::init();
    // An editor with no clips still builds, here in preview mode, and gives an empty composition.
    none->buildCompositionObjectsForPlayback(true);
    EXPECT_EQ(none->composition()->duration(), Time::zero());
}

// A clip smaller than the render is scaled to fit, centred; one of another shape keeps
// its aspect inside the render.
TEST(SimpleEditor, SmallerClipsFillTheRender)
{
    const QString dir = makeTempDir("fit");
    const QString small = clipfix::solid(dir + "/small.mp4", "red", 64, 64, 2, false);
    const QString big = clipfix::solid(dir + "/big.mp4", "blue", 128, 128, 2, false);
    const QString wide = clipfix::solid(dir + "/wide.mp4", "lime", 128, 64, 2, false);
    // Code -1 for every clip; the 0.5 s transitions still overlap the clips in time.
    auto e = editorFor({small, big, wide}, 0.5, {-1, -1, -1});
    e->buildCompositionObjectsForPlayback(false);
    // The render size takes the largest clip dimensions, 128×128.
    EXPECT_EQ(e->videoComposition()->renderSize(), QSizeF(128, 128));
    ASSERT_EQ(exportTo(*e, dir + "/out.mp4"), QString());
    // Frame 15 (0.5 s): the small red clip alone; frame 105 (3.5 s): the wide clip.
    const clipfix::Rgb rgb = clipfix::decodeFrames(dir + "/out.mp4", {15, 105});
    ASSERT_EQ(rgb.frames.size(), 2u);
    // The 64×64 clip scaled to 128×128 must reach every corner and the centre.
    for (QPoint p : {QPoint(10, 10), QPoint(118, 118), QPoint(64, 64), QPoint(10, 118)})
        EXPECT_GT(rgb.at(0, p.x(), p.y()).red(), 200) << p.x() << "," << p.y();
    EXPECT_GT(rgb.at(1, 64, 64).green(), 200);
    // The 128×64 clip keeps its aspect, centred in rows 32–96, so rows 10 and 118 stay black.
    EXPECT_LT(rgb.at(1, 64, 10).green(), 40);    // black band above
    EXPECT_LT(rgb.at(1, 64, 118).green(), 40);   // and below
}

// A preview of clips wider than 640 renders at half scale; an export always at full size.
// The particle effect draws only for a named type and through the compositor's overlay.
TEST(SimpleEditor, PreviewScaleAndEffectLayer)
{
    const QString dir = makeTempDir("pv");
    const QString wide = clipfix::solid(dir + "/w.mp4", "black", 720, 720, 1, false);
    auto e = editorFor({wide}, 1.0);
    // The 720-wide clip is over 640, so preview mode halves the render scale.
    e->buildCompositionObjectsForPlayback(true);
    EXPECT_FLOAT_EQ(e->videoComposition()->renderScale(), 0.5f);
    ASSERT_NE(e->playerItem(), nullptr);
    ASSERT_NE(e->synchronizedLayer(), nullptr);
    // In preview the emitter sits above the frame centre; the export layer built below places it
    // on the bottom edge for type 6.
    EXPECT_EQ(e->synchronizedLayer()->emitterPosition(), QPointF(360, -30));
    EXPECT_FALSE(e->videoComposition()->overlay());
    e->buildCompositionObjectsForPlayback(false);
    EXPECT_FLOAT_EQ(e->videoComposition()->renderScale(), 1.0f);
    EXPECT_EQ(e->synchronizedLayer(), nullptr);
    // Effect type 0 sets no overlay at all, not even an empty one.
    EXPECT_FALSE(e->videoComposition()->overlay());   // type 0 draws nothing

    e->setEffectType(6);
    e->buildCompositionObjectsForPlayback(false);
    ASSERT_TRUE(e->videoComposition()->overlay());
    ParticleEmitter exportLayer(QSizeF(720, 720), 6, false);
    EXPECT_EQ(exportLayer.emitterPosition(), QPointF(360, 720));
    QImage canvas(720, 720, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        // The overlay is called as the exporter would call it, at 40 s on a full-size black
        // canvas.
        e->videoComposition()->overlay()(p, Time(40, 1), QSizeF(720, 720));
    }
    int lit = 0;
    // Sampling every fourth pixel is enough to detect particles brighter than the background.
    for (int y = 0; y < 720; y += 4)
        for (int x = 0; x < 720; x += 4)
            lit += canvas.pixelColor(x, y).lightness() > 40;
    EXPECT_GT(lit, 0);
    EXPECT_TRUE(ParticleEmitter(QSizeF(720, 720), 0, true).drawsNothing());
    // Types 0 and 9 both draw nothing, and each of types 1–7 names only images that load.
    EXPECT_TRUE(ParticleEmitter(QSizeF(720, 720), 9, true).drawsNothing());
    for (int type = 1; type <= 7; ++type)
        for (const QString& name : ParticleEmitter::imageNamesForType(type))
            EXPECT_FALSE(ParticleEmitter::particleImage(name).isNull()) << name.toStdString();
}

// A layer squeezed below a pixel's area is left out by the compositor: what lies under it
// shows unchanged, and a full-size opaque layer under it passes through undrawn.
TEST(SimpleEditor, SqueezedLayerIsNotDrawn)
{
    const QString dir = makeTempDir("sq");
    const QString red = clipfix::solid(dir + "/r.mp4", "red", 64, 64, 1, false);
    const QString blue = clipfix::solid(dir + "/b.mp4", "blue", 64, 64, 1, false);
    // The first transform scales height to 1e-5, leaving the 64-pixel layer far below one pixel's
    // area; the second has a zero determinant and collapses the layer entirely.
    for (const AffineTransform& squeeze : {AffineTransform(1, 0, 0, 1e-5, 0, 32.5), AffineTransform(0, 0, 1, 0, 0, 0)}) {
        auto comp = Composition::create();
        auto* top = comp->addTrack(MediaType::Video);
        auto* below = comp->addTrack(MediaType::Video);
        top->insertTimeRange(secs(0, 1), Asset::open(red)->firstTrack(MediaType::Video), Time::zero());
        below->insertTimeRange(secs(0, 1), Asset::open(blue)->firstTrack(MediaType::Video), Time::zero());
        auto vc = VideoComposition::create();
        vc->setRenderSize(QSizeF(64, 64));
        VideoCompositionInstruction ins(secs(0, 1));
        // The squeezed red layer is listed first, so it would be drawn on top if the renderer drew
        // it.
        VideoCompositionLayerInstruction squeezed(top->trackID());
        squeezed.setTransform(squeeze, Time::zero());
        ins.setLayerInstructions({squeezed, VideoCompositionLayerInstruction(below->trackID())});
        vc->appendInstruction(ins);
        Renderer r(comp, vc, nullptr);
        ASSERT_TRUE(r.open());
        Renderer::Frame f;
        ASSERT_TRUE(r.nextVideoFrame(&f));
        // composed is false when the renderer passes the full-size opaque blue layer through
        // instead of blending layers.
        EXPECT_FALSE(f.composed) << squeeze.description().toStdString();
        const QImage img = f.toImage();
        // Sampling along row 32, where the first squeeze is translated, shows pure blue with no
        // red trace.
        for (int x = 0; x < 64; x += 8) {
            const QColor c = img.pixelColor(x, 32);
            EXPECT_LT(c.red(), 30) << x;
            EXPECT_GT(c.blue(), 200) << x;
        }
    }
}
