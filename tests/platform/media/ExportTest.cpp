// The renderer and export sessions: compositions with cross-fades, mixes, presets,
// containers, and the failure paths, checked with ffprobe and by decoding the results.
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "tests/platform/media/MediaFixtures.h"
#include "platform/media/Renderer.h"
#include "platform/media/VideoComposition.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

using namespace media;
using namespace mediafixtures;
using namespace testsupport;

namespace {

struct Built {
    std::shared_ptr<Composition> composition;
    std::shared_ptr<VideoComposition> video;
    std::vector<TimeRange> transitions;
};

// Clips on alternating tracks with a cross-fade of T at each junction: the outgoing clip
// on top fading out over the incoming one.
Built crossFade(const std::vector<AssetRef>& clips, Time T)
{
    Built b;
    b.composition = Composition::create();
    CompositionTrack* va = b.composition->addTrack(MediaType::Video);
    CompositionTrack* vb = b.composition->addTrack(MediaType::Video);
    CompositionTrack* aa = b.composition->addTrack(MediaType::Audio);
    CompositionTrack* ab = b.composition->addTrack(MediaType::Audio);
    CompositionTrack* vt[2] = {va, vb};
    CompositionTrack* at[2] = {aa, ab};
    b.video = VideoComposition::create();
    b.video->setFrameDuration(Time(1, 30));
    b.video->setRenderSize(QSizeF(320, 240));
    Time c = Time::zero();
    std::vector<VideoCompositionInstruction> ins;
    for (size_t i = 0; i < clips.size(); ++i) {
        Time d = clips[i]->duration();
        TimeRange whole(Time::zero(), d);
        vt[i % 2]->insertTimeRange(whole, clips[i]->firstTrack(MediaType::Video), c);
        at[i % 2]->insertTimeRange(whole, clips[i]->firstTrack(MediaType::Audio), c);
        Time ps = c, pd = d;
        if (i > 0) {
            ps = ps + T;
            pd = pd - T;
        }
        if (i + 1 < clips.size())
            pd = pd - T;
        VideoCompositionInstruction pass(TimeRange(ps, pd));
        pass.appendLayerInstruction(VideoCompositionLayerInstruction::forTrack(vt[i % 2]));
        ins.push_back(pass);
        c = c + d - T;
        if (i + 1 < clips.size()) {
            TimeRange tr(c, T);
            VideoCompositionInstruction trans(tr);
            VideoCompositionLayerInstruction out = VideoCompositionLayerInstruction::forTrack(vt[i % 2]);
            out.setOpacityRamp(1, 0, tr);
            trans.setLayerInstructions({out, VideoCompositionLayerInstruction::forTrack(vt[(i + 1) % 2])});
            ins.push_back(trans);
            b.transitions.push_back(tr);
        }
    }
    b.video->setInstructions(ins);
    return b;
}

QColor pixelAt(const QString& path, const Time& t, QPoint p = QPoint(160, 120))
{
    ImageGenerator gen(Asset::open(path));
    gen.setRequestedTimeToleranceBefore(Time::zero());
    gen.setRequestedTimeToleranceAfter(Time::zero());
    QImage img = gen.copyImage(t);
    return img.isNull() ? QColor() : QColor(img.pixel(p));
}

bool near(const QColor& a, const QColor& b, int tol = 10)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol && std::abs(a.blue() - b.blue()) <= tol;
}

std::string str(const QColor& c) { return QString("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString(); }

bool runExport(const std::shared_ptr<ExportSession>& s)
{
    const auto job = s->job();
    s->waitUntilFinished();
    EXPECT_TRUE(runUntil([&] { return job->isFinished(); }));
    if (s->error() && s->status() != ExportSession::Status::Completed)
        ADD_FAILURE() << s->error()->description.toStdString();
    return s->status() == ExportSession::Status::Completed;
}

// Peak of the first channel in each whole second, as ffmpeg decodes it.
std::vector<double> peaksPerSecond(const QString& path)
{
    int rate = 0;
    const std::vector<float> samples = ffmpegAudioChannel(path, 0, &rate);
    std::vector<double> peaks;
    for (size_t n = 0; n < samples.size(); ++n) {
        const size_t s = n / size_t(rate);
        if (peaks.size() <= s)
            peaks.resize(s + 1, 0.0);
        peaks[s] = std::max(peaks[s], double(std::fabs(samples[n])));
    }
    return peaks;
}

QJsonObject videoStream(const QString& path)
{
    for (const auto& s : QJsonDocument::fromJson(ffprobeJson(path)).object().value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "video")
            return s.toObject();
    return {};
}

} // namespace

TEST(Renderer, OnlyOverlapsAreComposed)
{
    auto b = crossFade({Asset::open(colourClip("red", 2)), Asset::open(colourClip("blue", 2)), Asset::open(colourClip("lime", 2))},
                       Time(3, 5));
    Renderer r(b.composition, b.video, nullptr);
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.frameCount(), 144);   // 6 s - 2 * 0.6 s at 30 fps
    int composed = 0, frames = 0;
    Renderer::Frame f;
    while (r.nextVideoFrame(&f)) {
        // At a transition's first frame the outgoing clip is still fully opaque on top.
        bool blended = std::any_of(b.transitions.begin(), b.transitions.end(),
                                   [&](auto& t) { return t.containsTime(f.time) && f.time != t.start(); });
        EXPECT_EQ(f.composed, blended) << f.time.seconds();
        composed += f.composed;
        ++frames;
    }
    EXPECT_EQ(frames, 144);
    EXPECT_EQ(composed, 34);
    EXPECT_FALSE(r.error());
    // Mixed sound covers the whole timeline.
    std::vector<float> buf(4096 * 2);
    int64_t total = 0;
    while (int n = r.readAudio(buf.data(), 4096))
        total += n;
    EXPECT_EQ(total, int64_t(std::lround(4.8 * 44100)));

    // A part of the timeline starts on its own first frame and sample.
    Renderer part(b.composition, b.video, nullptr);
    part.setTimeRange(TimeRange(Time(1, 1), Time(1, 1)));
    ASSERT_TRUE(part.open());
    EXPECT_EQ(part.frameCount(), 30);
    EXPECT_EQ(part.audioFrameCount(), 44100);
    ASSERT_TRUE(part.nextVideoFrame(&f));
    EXPECT_EQ(f.time, Time(1, 1));
    QImage first = f.toImage();
    EXPECT_TRUE(near(QColor(first.pixel(160, 120)), Qt::red));
    // Seeking back lands on the frame of that time again (a preview scrubbing).
    QImage again = part.imageAt(Time(17, 10));
    QColor mid = QColor(again.pixel(160, 120));
    EXPECT_TRUE(near(mid, QColor(128, 0, 128), 12)) << str(mid);
}

TEST(Renderer, PiecesOfOneFileShowTheirOwnFrames)
{
    // Frames 0-29, then 60-89 (a cut), then 0-14 again (a paste of an earlier part); at
    // 15 frames a second every other one. Also from runs of B pictures under one key
    // picture, where the pictures no frame shows are left undecoded.
    for (const QString& path : {numberedFrames(), numberedFramesWithBPictures(), numberedFramesHevcWithBPictures()}) {
        for (int rate : {30, 15}) {
            auto clip = Asset::open(path);
            AssetTrack v = clip->firstTrack(MediaType::Video);
            auto comp = Composition::create();
            CompositionTrack* t = comp->addTrack(MediaType::Video);
            t->insertTimeRange(TimeRange(Time(0, 1), Time(1, 1)), v, Time(0, 1));
            t->insertTimeRange(TimeRange(Time(2, 1), Time(1, 1)), v, Time(1, 1));
            t->insertTimeRange(TimeRange(Time(0, 1), Time(1, 2)), v, Time(2, 1));
            auto vc = VideoComposition::forComposition(*comp);
            vc->setFrameDuration(Time(1, rate));
            Renderer r(comp, vc, nullptr);
            ASSERT_TRUE(r.open());
            ASSERT_EQ(r.frameCount(), (5 * rate + 1) / 2);
            std::vector<int> got;
            Renderer::Frame f;
            while (r.nextVideoFrame(&f)) {
                EXPECT_FALSE(f.composed);
                QColor c(f.toImage().pixel(32, 32));
                double y = (0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue()) / 255.0 * 219.0 + 16.0;
                got.push_back(int(std::lround((y - 16.0) / 2.0)));
            }
            std::vector<int> want;
            const int step = 30 / rate;
            for (int i = 0; i < 30; i += step)
                want.push_back(i);
            for (int i = 60; i < 90; i += step)
                want.push_back(i);
            for (int i = 0; i < 15; i += step)
                want.push_back(i);
            EXPECT_EQ(got, want) << path.toStdString() << " at " << rate;
        }
    }
}

// A single layer that crops, turns by quarter turns, mirrors and scales gives the picture
// ffmpeg's crop, transpose/flip and scale filters give, for every such turn.
TEST(Renderer, QuarterTurnsAndMirrorsMatchFfmpeg)
{
    const QString dir = makeTempDir("turns");
    const QString src = dir + "/src.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x96:r=10:d=0.3", "-c:v", "libx264", "-qp", "0",
                        "-pix_fmt", "yuv420p", src})
                    .ok());
    auto asset = Asset::open(src);
    ASSERT_TRUE(asset->isReadable());
    // The crop (x 16, y 8, 112 x 80), then the turn on that crop, then half size.
    constexpr double cw = 112, ch = 80;
    struct Case {
        const char* filter;
        AffineTransform turn;
        bool swapsSides;
    };
    const Case cases[] = {
        {"null", AffineTransform(), false},
        {"hflip", AffineTransform(-1, 0, 0, 1, cw, 0), false},
        {"vflip", AffineTransform(1, 0, 0, -1, 0, ch), false},
        {"hflip,vflip", AffineTransform(-1, 0, 0, -1, cw, ch), false},
        {"transpose=clock", AffineTransform(0, 1, -1, 0, ch, 0), true},
        {"transpose=cclock", AffineTransform(0, -1, 1, 0, 0, cw), true},
        {"transpose=cclock_flip", AffineTransform(0, 1, 1, 0, 0, 0), true},
        {"transpose=clock_flip", AffineTransform(0, -1, -1, 0, ch, cw), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const QSize out = c.swapsSides ? QSize(40, 56) : QSize(56, 40);
        auto comp = Composition::fromAsset(asset);
        auto vc = VideoComposition::create();
        vc->setFrameDuration(Time(1, 10));
        vc->setRenderSize(QSizeF(out));
        VideoCompositionInstruction ins(TimeRange(Time::zero(), asset->duration()));
        VideoCompositionLayerInstruction layer(comp->tracks(MediaType::Video).front()->trackID());
        layer.setTransform(AffineTransform::translation(-16, -8).concat(c.turn).concat(AffineTransform::scale(0.5, 0.5)),
                           Time::zero());
        ins.appendLayerInstruction(layer);
        vc->appendInstruction(ins);
        Renderer r(comp, vc, nullptr);
        ASSERT_TRUE(r.open());
        Renderer::Frame f;
        ASSERT_TRUE(r.nextVideoFrame(&f));
        const QImage ours = f.toImage();

        const QString ref = dir + "/ref.png";
        QFile::remove(ref);
        ASSERT_TRUE(ffmpeg({"-i", src, "-vf",
                            QString("crop=112:80:16:8,%1,scale=%2:%3").arg(c.filter).arg(out.width()).arg(out.height()),
                            "-frames:v", "1", ref})
                        .ok());
        const QImage theirs(ref);
        ASSERT_EQ(ours.size(), out);
        ASSERT_EQ(theirs.size(), out);
        double diff = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const QColor a(ours.pixel(x, y)), b(theirs.pixel(x, y));
                diff += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            }
        EXPECT_LT(diff / (3.0 * out.width() * out.height()), 8.0);
    }
}

TEST(ExportSession, CrossFadeCompositionAtHighestQuality)
{
    auto b = crossFade({Asset::open(colourClip("red", 2)), Asset::open(colourClip("blue", 2)), Asset::open(colourClip("lime", 2))},
                       Time(3, 5));
    // The overlay draws a white square in the top-left corner of every frame.
    b.video->setOverlay([](QPainter& p, const Time&, const QSizeF&) { p.fillRect(QRectF(0, 0, 40, 40), Qt::white); });
    QString out = makeTempDir("out") + "/Export.mp4";
    auto s = ExportSession::create(b.composition, PresetHighestQuality);
    ASSERT_TRUE(s);
    s->setVideoComposition(b.video);
    s->setOutputURL(out);
    s->setOutputFileType(FileTypeMPEG4);
    s->setShouldOptimizeForNetworkUse(true);
    ASSERT_TRUE(runExport(s));
    EXPECT_FLOAT_EQ(s->progress(), 1.0f);
    EXPECT_EQ(probeCodecs(out), QStringList({"h264", "aac"}));
    EXPECT_NEAR(probeDuration(out), 4.8, 1.0 / 30 + 0.03);
    EXPECT_EQ(probeFrameCount(out), 144);
    QJsonObject v = videoStream(out);
    EXPECT_EQ(v.value("width").toInt(), 320);
    EXPECT_EQ(v.value("height").toInt(), 240);
    // faststart: the movie header comes before the media data.
    QByteArray head = readFile(out).left(4096);
    EXPECT_LT(head.indexOf("moov"), head.indexOf("mdat") < 0 ? 4096 : head.indexOf("mdat"));

    QColor red(255, 0, 0), blue(0, 0, 255), lime(0, 255, 0);
    EXPECT_TRUE(near(pixelAt(out, Time(1, 2)), red)) << str(pixelAt(out, Time(1, 2)));
    EXPECT_TRUE(near(pixelAt(out, Time(12, 5)), blue)) << str(pixelAt(out, Time(12, 5)));
    EXPECT_TRUE(near(pixelAt(out, Time(4, 1)), lime)) << str(pixelAt(out, Time(4, 1)));
    EXPECT_TRUE(near(pixelAt(out, Time(1, 2), QPoint(10, 10)), Qt::white)) << "overlay";
    // Each cross-fade sampled at its middle and at a third: the ramp's opacity mixes the two.
    struct Probe {
        Time t;
        QColor outgoing, incoming;
        size_t transition;
    } probes[] = {{Time(17, 10), red, blue, 0}, {Time(44, 30), red, blue, 0}, {Time(31, 10), blue, lime, 1}};
    for (auto& p : probes) {
        const TimeRange& tr = b.transitions[p.transition];
        double op = 1.0 - (p.t - tr.start()).seconds() / tr.duration().seconds();
        QColor expect(int(std::lround(op * p.outgoing.red() + (1 - op) * p.incoming.red())),
                      int(std::lround(op * p.outgoing.green() + (1 - op) * p.incoming.green())),
                      int(std::lround(op * p.outgoing.blue() + (1 - op) * p.incoming.blue())));
        QColor got = pixelAt(out, p.t);
        EXPECT_TRUE(near(got, expect, 12)) << p.t.seconds() << " got " << str(got) << " want " << str(expect);
    }
}

TEST(ExportSession, AudioMixRampsAndGapsAreSilence)
{
    auto tone = Asset::open(toneSteps());
    auto comp = Composition::create();
    CompositionTrack* t = comp->addTrack(MediaType::Audio);
    t->insertTimeRange(TimeRange(Time::zero(), Time(4, 1)), tone->firstTrack(MediaType::Audio), Time::zero());
    // Seconds 4-5 of the tone after a one-second gap.
    t->insertTimeRange(TimeRange(Time(4, 1), Time(1, 1)), tone->firstTrack(MediaType::Audio), Time(5, 1));
    auto mix = AudioMix::create();
    AudioMixInputParameters p(t->trackID());
    p.setVolumeRamp(1.0f, 0.0f, TimeRange(Time(2, 1), Time(2, 1)));
    p.setVolume(1.0f, Time(5, 1));
    mix->appendInputParameters(p);
    QString out = makeTempDir() + "/mix.m4a";
    auto s = ExportSession::create(comp, PresetAppleM4A);
    s->setAudioMix(mix);
    s->setOutputURL(out);
    s->setOutputFileType(FileTypeAppleM4A);
    ASSERT_TRUE(runExport(s));
    EXPECT_EQ(probeCodecs(out), QStringList({"aac"}));
    EXPECT_NEAR(probeDuration(out), 6.0, 0.03);
    auto peaks = peaksPerSecond(out);
    ASSERT_GE(peaks.size(), 6u);
    EXPECT_NEAR(peaks[0], 0.1, 0.02);
    EXPECT_NEAR(peaks[1], 0.2, 0.02);
    EXPECT_NEAR(peaks[2], 0.3, 0.03);          // the ramp starts at full volume
    EXPECT_NEAR(peaks[3], 0.4 * 0.5, 0.03);    // and is at half when second 3 begins
    EXPECT_LT(peaks[4], 0.01);                 // the gap
    EXPECT_NEAR(peaks[5], 0.5, 0.03);          // second 4 of the tone, back at 1.0
}

TEST(ExportSession, AdjacentPiecesOfOneFile)
{
    // Seconds 0-2 and 4-6 of one file back to back (a cut of 2-4 s).
    auto tone = Asset::open(toneSteps());
    auto comp = Composition::create();
    CompositionTrack* t = comp->addTrack(MediaType::Audio);
    AssetTrack src = tone->firstTrack(MediaType::Audio);
    t->insertTimeRange(TimeRange(Time(0, 1), Time(2, 1)), src, Time(0, 1));
    t->insertTimeRange(TimeRange(Time(4, 1), Time(2, 1)), src, Time(2, 1));
    QString out = makeTempDir() + "/cut.m4a";
    auto s = ExportSession::create(comp, PresetAppleM4A);
    s->setOutputURL(out);
    ASSERT_TRUE(runExport(s));
    EXPECT_NEAR(probeDuration(out), 4.0, 0.03);
    auto peaks = peaksPerSecond(out);
    ASSERT_GE(peaks.size(), 4u);
    const double want[] = {0.1, 0.2, 0.5, 0.6};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(peaks[i], want[i], 0.03) << "second " << i;
}

TEST(ExportSession, AssetPresetsRangesAndContainers)
{
    QString dir = makeTempDir();
    // AppleM4A over a time range of a song.
    auto tone = Asset::open(toneSteps());
    auto m4a = ExportSession::create(tone, PresetAppleM4A);
    m4a->setOutputURL(dir + "/range.m4a");
    m4a->setOutputFileType(FileTypeAppleM4A);
    m4a->setTimeRange(TimeRange(Time(2, 1), Time(2, 1)));
    ASSERT_TRUE(runExport(m4a));
    EXPECT_NEAR(probeDuration(dir + "/range.m4a"), 2.0, 0.03);
    auto peaks = peaksPerSecond(dir + "/range.m4a");
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0], 0.3, 0.02);
    EXPECT_NEAR(peaks[1], 0.4, 0.02);

    // 640x480 fits a 1280x720 clip inside, keeping the aspect.
    auto wide = ExportSession::create(Asset::open(wideClip()), Preset640x480);
    wide->setOutputURL(dir + "/small.mp4");
    ASSERT_TRUE(runExport(wide));
    QJsonObject v = videoStream(dir + "/small.mp4");
    EXPECT_EQ(v.value("width").toInt(), 640);
    EXPECT_EQ(v.value("height").toInt(), 360);
    EXPECT_EQ(probeFrameCount(dir + "/small.mp4"), 60);

    // Passthrough copies the streams, rotation included; .mov makes a QuickTime file.
    auto pass = ExportSession::create(Asset::open(rotatedClip()), PresetPassthrough);
    pass->setOutputURL(dir + "/copy.mov");
    pass->setOutputFileType(FileTypeQuickTimeMovie);
    ASSERT_TRUE(runExport(pass));
    EXPECT_EQ(probeFrameCount(dir + "/copy.mov"), 60);
    EXPECT_NEAR(probeRotation(dir + "/copy.mov"), 90, 0.01);
    QString fmt = QJsonDocument::fromJson(ffprobeJson(dir + "/copy.mov")).object().value("format").toObject().value("format_name").toString();
    EXPECT_TRUE(fmt.contains("mov")) << fmt.toStdString();

    // Re-encoding a rotated clip keeps its pixels upright-as-stored and the matrix as metadata.
    auto hq = ExportSession::create(Asset::open(rotatedClip()), PresetHighestQuality);
    hq->setOutputURL(dir + "/rotated.mp4");
    ASSERT_TRUE(runExport(hq));
    EXPECT_NEAR(probeRotation(dir + "/rotated.mp4"), 90, 0.01);
    EXPECT_EQ(videoStream(dir + "/rotated.mp4").value("width").toInt(), 320);
    EXPECT_EQ(probeFrameCount(dir + "/rotated.mp4"), 60);
}

// The stream copy moves packets as they are: a first frame that comes after the range's
// start keeps its distance, and every frame shown before the range's end is kept even when
// it is decoded after a frame shown later (reordered frames).
TEST(ExportSession, PassthroughKeepsALateFirstFrameAndEveryFrameBeforeTheEnd)
{
    auto clip = Asset::open(lateReorderedFrames());
    const auto vt = clip->tracks(MediaType::Video);
    ASSERT_EQ(vt.size(), 1u);
    ASSERT_NEAR(vt.front().timeRange().start().seconds(), 0.1, 1e-3);
    struct Case {
        Time end;          // of the inserted range [0, end)
        double videoEnd;   // where the copied track ends
        int frames;
    } cases[] = {{vt.front().timeRange().end(), 1.1, 30}, {Time(3, 5), 0.6, 15}};
    const QString dir = makeTempDir();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoEnd);
        auto comp = Composition::create();
        ASSERT_TRUE(comp->addTrack(MediaType::Video)->insertTimeRange(TimeRange(Time::zero(), c.end), vt.front(),
                                                                      Time::zero()));
        const QString out = dir + QStringLiteral("/copy%1.mp4").arg(n++);
        auto s = ExportSession::create(comp, PresetPassthrough);
        s->setOutputURL(out);
        ASSERT_TRUE(runExport(s));
        const QJsonObject v = videoStream(out);
        const double start = v.value("start_time").toString().toDouble();
        EXPECT_NEAR(start, 0.1, 1e-3);
        EXPECT_NEAR(start + v.value("duration").toString().toDouble(), c.videoEnd, 2e-3);
        EXPECT_EQ(probeFrameCount(out), c.frames);
        const auto decoded = run("ffmpeg", {"-v", "error", "-i", out, "-fps_mode", "passthrough", "-f", "null", "-"});
        EXPECT_TRUE(decoded.ok() && decoded.err.isEmpty()) << decoded.err.toStdString();
    }
}

// The moov-first rewrite reads the finished file back under the name it was written to.
TEST(ExportSession, PassthroughOptimizedForNetworkPutsTheHeaderFirst)
{
    const QString out = makeTempDir() + "/fast.mp4";
    auto s = ExportSession::create(Asset::open(wideClip()), PresetPassthrough);
    s->setOutputURL(out);
    s->setShouldOptimizeForNetworkUse(true);
    ASSERT_TRUE(runExport(s));
    EXPECT_EQ(probeCodecs(out), QStringList({"h264", "aac"}));
    EXPECT_EQ(probeFrameCount(out), 60);
    const QByteArray head = readFile(out).left(4096);
    ASSERT_GE(head.indexOf("moov"), 0);
    EXPECT_LT(head.indexOf("moov"), head.indexOf("mdat") < 0 ? 4096 : head.indexOf("mdat"));
}

TEST(ExportSession, SilentVideo)
{
    QString dir = makeTempDir();
    auto silent = Asset::open(numberedFrames());
    auto hq = ExportSession::create(silent, PresetHighestQuality);
    hq->setOutputURL(dir + "/silent.mp4");
    ASSERT_TRUE(runExport(hq));
    EXPECT_EQ(probeCodecs(dir + "/silent.mp4"), QStringList({"h264"}));
    EXPECT_EQ(probeFrameCount(dir + "/silent.mp4"), 90);

    // Sound only from a file without sound: a clear failure and no file.
    auto m4a = ExportSession::create(silent, PresetAppleM4A);
    m4a->setOutputURL(dir + "/none.m4a");
    m4a->job();
    m4a->waitUntilFinished();
    EXPECT_EQ(m4a->status(), ExportSession::Status::Failed);
    ASSERT_TRUE(m4a->error());
    EXPECT_EQ(m4a->error()->code, ErrorNoDataCaptured);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"silent.mp4"}));
}

// A composition whose only sound track is empty still gets a sound stream: silence for
// the picture's whole length. A picture with no sound track at all stays without one.
TEST(ExportSession, EmptySoundTrackIsWrittenAsSilence)
{
    QString dir = makeTempDir();
    auto picture = Asset::open(numberedFrames());
    auto comp = Composition::create();
    CompositionTrack* video = comp->addTrack(MediaType::Video);
    ASSERT_TRUE(video->insertTimeRange(picture->firstTrack(MediaType::Video).timeRange(),
                                       picture->firstTrack(MediaType::Video), Time::zero()));
    comp->addTrack(MediaType::Audio);
    auto hq = ExportSession::create(comp, PresetHighestQuality);
    hq->setOutputURL(dir + "/mute.mp4");
    ASSERT_TRUE(runExport(hq));
    EXPECT_EQ(probeCodecs(dir + "/mute.mp4"), QStringList({"h264", "aac"}));
    const QJsonArray streams = QJsonDocument::fromJson(ffprobeJson(dir + "/mute.mp4")).object().value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    const double videoLength = streams[0].toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(streams[1].toObject().value("duration").toString().toDouble(), videoLength, 0.05);
    const ProcessResult vd = run("ffmpeg", {"-hide_banner", "-nostats", "-i", dir + "/mute.mp4", "-vn", "-af", "volumedetect", "-f", "null", "-"});
    ASSERT_TRUE(vd.ok());
    const int at = vd.err.indexOf("max_volume: ");
    ASSERT_GE(at, 0) << vd.err.toStdString();
    const QByteArray level = vd.err.mid(at + 12).split(' ').value(0);
    EXPECT_TRUE(level == "-inf" || level.toDouble() < -80) << level.toStdString();
}

TEST(ExportSession, GapsInVideoAreBlack)
{
    auto red = Asset::open(colourClip("red", 2));
    auto comp = Composition::create();
    comp->insertTimeRange(TimeRange(Time::zero(), Time(1, 1)), red, Time::zero());
    comp->insertTimeRange(TimeRange(Time::zero(), Time(1, 1)), red, Time(2, 1));
    QString out = makeTempDir() + "/gap.mp4";
    auto s = ExportSession::create(comp, PresetHighestQuality);
    s->setOutputURL(out);
    ASSERT_TRUE(runExport(s));
    EXPECT_EQ(probeFrameCount(out), 90);
    EXPECT_TRUE(near(pixelAt(out, Time(1, 2)), Qt::red));
    EXPECT_TRUE(near(pixelAt(out, Time(3, 2)), Qt::black)) << str(pixelAt(out, Time(3, 2)));
    EXPECT_TRUE(near(pixelAt(out, Time(5, 2)), Qt::red));
    auto peaks = peaksPerSecond(out);
    ASSERT_GE(peaks.size(), 3u);
    EXPECT_GT(peaks[0], 0.05);   // the fixture's tone peaks at 1/8
    EXPECT_LT(peaks[1], 0.01);
    EXPECT_GT(peaks[2], 0.05);
}

TEST(ExportSession, FailuresLeaveNothingUnderTheOutputName)
{
    QString dir = makeTempDir();
    auto clip = Asset::open(wideClip());

    // An existing output is never replaced and fails at once.
    QString taken = writeFile(dir + "/taken.mp4", "mine");
    auto s1 = ExportSession::create(clip, PresetHighestQuality);
    s1->setOutputURL(taken);
    auto start = std::chrono::steady_clock::now();
    s1->job();
    s1->waitUntilFinished();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(s1->status(), ExportSession::Status::Failed);
    ASSERT_TRUE(s1->error());
    EXPECT_EQ(s1->error()->code, ErrorFileAlreadyExists);
    EXPECT_EQ(readFile(taken), QByteArray("mine"));

    // A missing source fails with an error.
    auto s2 = ExportSession::create(Asset::open(dir + "/missing.mp4"), PresetHighestQuality);
    s2->setOutputURL(dir + "/from-missing.mp4");
    s2->job();
    s2->waitUntilFinished();
    EXPECT_EQ(s2->status(), ExportSession::Status::Failed);
    EXPECT_TRUE(s2->error());

    // Cancelled while running: nothing under the final name, no scratch file left.
    auto comp = Composition::create();
    for (int i = 0; i < 15; ++i)
        comp->insertTimeRange(TimeRange(Time::zero(), clip->duration()), clip, comp->duration());
    auto s3 = ExportSession::create(comp, PresetHighestQuality);
    s3->setOutputURL(dir + "/cancelled.mp4");
    s3->job();
    ASSERT_TRUE(runUntil([&] { return s3->progress() > 0.05f; }, std::chrono::seconds(30)));
    s3->cancelExport();
    s3->waitUntilFinished();
    EXPECT_EQ(s3->status(), ExportSession::Status::Cancelled);
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList({"taken.mp4"}));

    // Unknown presets and containers.
    EXPECT_FALSE(ExportSession::create(clip, "NoSuchPreset"));
    auto s4 = ExportSession::create(clip, PresetHighestQuality);
    s4->setOutputURL(dir + "/x.avi");
    s4->job();
    s4->waitUntilFinished();
    EXPECT_EQ(s4->status(), ExportSession::Status::Failed);
}

TEST(ExportSession, ProgressIsReadableWhileRunning)
{
    auto clip = Asset::open(wideClip());
    auto s = ExportSession::create(clip, PresetHighestQuality);
    s->setOutputURL(makeTempDir() + "/p.mp4");
    std::vector<float> seen;
    s->job();
    runUntil([&] {
        seen.push_back(s->progress());
        return s->status() == ExportSession::Status::Completed || s->status() == ExportSession::Status::Failed;
    }, std::chrono::seconds(60));
    s->waitUntilFinished();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FLOAT_EQ(s->progress(), 1.0f);
}

// The export is a job: its progress and end reach observers on the main queue, the end
// once the session has its outcome; a session held only by the job's end observer goes
// once the end has been delivered.
TEST(ExportSession, JobReportsOnTheMainQueue)
{
    const QString dir = makeTempDir();
    auto s = ExportSession::create(Asset::open(wideClip()), PresetHighestQuality);
    s->setOutputURL(dir + "/job.mp4");
    std::weak_ptr<ExportSession> weak = s;
    auto job = s->job();
    ASSERT_TRUE(job);
    EXPECT_EQ(s->job(), job);   // one export, one job
    std::vector<double> seen;
    bool progressOffMain = false, ended = false, completedAtEnd = false;
    fnd::Job::State endState = fnd::Job::State::Idle;
    job->onProgress(nullptr, [&](const fnd::JobProgress& p) {
        progressOffMain = progressOffMain || !fnd::isMainThread();
        seen.push_back(p.fraction());
    });
    // The owner keeps the session only in its end observer, as the screens do.
    job->onEnd(nullptr, [&, s](const fnd::Job& j) {
        ended = fnd::isMainThread();
        endState = j.state();
        completedAtEnd = s->status() == ExportSession::Status::Completed;
    });
    s.reset();
    ASSERT_TRUE(runUntil([&] { return ended; }, std::chrono::seconds(60)));
    EXPECT_EQ(endState, fnd::Job::State::Succeeded);
    EXPECT_TRUE(completedAtEnd);
    EXPECT_FALSE(progressOffMain);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_EQ(job->progress().unit, "milliseconds");
    job.reset();
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));   // released after its end was delivered
    EXPECT_EQ(probeFrameCount(dir + "/job.mp4"), 60);
}

// Cancelling reaches a running copy or encode (through the session or its job) and leaves
// nothing in the folder, scratch files included.
TEST(ExportSession, CancelLeavesNoFileInEveryPreset)
{
    auto clip = Asset::open(wideClip());
    auto comp = Composition::create();
    for (int i = 0; i < 300; ++i)
        comp->insertTimeRange(TimeRange(Time::zero(), clip->duration()), clip, comp->duration());
    const struct {
        QString preset;
        bool viaJob;
    } cases[] = {{PresetPassthrough, false}, {PresetPassthrough, true}, {PresetHighestQuality, true}, {PresetAppleM4A, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset.toStdString() + (c.viaJob ? " via the job" : ""));
        const QString dir = makeTempDir();
        auto s = ExportSession::create(comp, c.preset);
        s->setOutputURL(dir + (c.preset == PresetAppleM4A ? "/c.m4a" : "/c.mp4"));
        const auto job = s->job();
        // Cancelled as soon as work has been seen in progress.
        while (s->progress() <= 0.0f && s->status() != ExportSession::Status::Completed)
            std::this_thread::yield();
        if (c.viaJob)
            job->cancel();
        else
            s->cancelExport();
        s->waitUntilFinished();
        EXPECT_TRUE(runUntil([&] { return job->isFinished(); }));
        EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
        EXPECT_EQ(s->status(), ExportSession::Status::Cancelled);
        ASSERT_TRUE(s->error());
        EXPECT_EQ(s->error()->code, ErrorOperationCancelled);
        EXPECT_LT(s->progress(), 0.9f);
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// An export cancelled before its work began (before the start, or while it waited for a
// worker) reads Cancelled from the cancel on, and its end observer, which the screens use to
// tell a failure, sees it Cancelled with the cancel's error; nothing is written.
TEST(ExportSession, CancelledBeforeItsTurnEndsCancelled)
{
    auto clip = Asset::open(wideClip());
    enum When { BeforeStart, WhileQueued, JobWhileQueued };
    for (When when : {BeforeStart, WhileQueued, JobWhileQueued}) {
        SCOPED_TRACE(int(when));
        // Many rounds: the end reaches the main queue while the worker goes on.
        for (int round = 0; round < 20; ++round) {
            const QString dir = makeTempDir();
            auto s = ExportSession::create(clip, PresetHighestQuality);
            s->setOutputURL(dir + "/early.mp4");
            // Every worker held, so the export waits in the queue.
            std::atomic_bool hold{when != BeforeStart};
            std::atomic_int held{0};
            if (hold) {
                for (int i = 0; i < fnd::WorkPool::shared().size(); ++i)
                    fnd::WorkPool::shared().async([&] {
                        ++held;
                        while (hold)
                            std::this_thread::yield();
                        --held;
                    });
                ASSERT_TRUE(runUntil([&] { return held == fnd::WorkPool::shared().size(); }));
            }
            if (when == BeforeStart)
                s->cancelExport();
            const auto job = s->job();
            if (when == WhileQueued)
                s->cancelExport();
            else if (when == JobWhileQueued)
                job->cancel();
            EXPECT_EQ(s->status(), ExportSession::Status::Cancelled);
            bool ended = false;
            ExportSession::Status atEnd = ExportSession::Status::Unknown;
            fnd::ErrorRef errorAtEnd;
            job->onEnd(nullptr, [&, s](const fnd::Job&) {
                ended = true;
                atEnd = s->status();
                errorAtEnd = s->error();
            });
            hold = false;
            ASSERT_TRUE(runUntil([&] { return ended && held == 0; }));
            EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
            EXPECT_EQ(atEnd, ExportSession::Status::Cancelled);
            ASSERT_TRUE(errorAtEnd);
            EXPECT_EQ(errorAtEnd->code, ErrorOperationCancelled);
            s->waitUntilFinished();
            EXPECT_EQ(s->status(), ExportSession::Status::Cancelled);
            EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            if (HasFailure())
                return;
        }
    }
}

// Exports never wait on each other: more of them than the pool has workers all finish,
// whether or not a worker is free for their renderer.
TEST(ExportSession, MoreExportsThanWorkers)
{
    const QString dir = makeTempDir();
    auto clip = Asset::open(numberedFrames());
    std::vector<std::shared_ptr<ExportSession>> sessions;
    for (int i = 0; i < fnd::WorkPool::shared().size() + 3; ++i) {
        auto s = ExportSession::create(clip, PresetHighestQuality);
        s->setOutputURL(dir + QStringLiteral("/%1.mp4").arg(i));
        s->job();
        sessions.push_back(s);
    }
    for (auto& s : sessions) {
        s->waitUntilFinished();
        EXPECT_EQ(s->status(), ExportSession::Status::Completed);
        EXPECT_EQ(probeFrameCount(s->outputURL()), 90);
    }
}
