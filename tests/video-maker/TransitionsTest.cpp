#include "platform/media/ExportSession.h"
#include "platform/media/VideoCompositionLayerInstruction.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/Transitions.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <map>
#include <set>

using namespace media;
using namespace testsupport;

namespace {

// Restores the system's random source when a case ends.
struct FixedRandom {
    explicit FixedRandom(Transitions::RandomSource s) { Transitions::setRandomSource(std::move(s)); }
    ~FixedRandom() { Transitions::setRandomSource(nullptr); }
};

} // namespace

TEST(Transitions, NamesInPickerOrderAndUnknownCodesAreNone)
{
    const auto& t = Transitions::table();
    ASSERT_EQ(t.size(), 22u);
    EXPECT_EQ(t.front().name, "Random");
    EXPECT_EQ(t[7].name, "Push Left");
    EXPECT_EQ(t[19].name, "Cross Fade");
    EXPECT_EQ(t[20].name, "Zoom Corner");
    EXPECT_EQ(t.back().code, -1);
    EXPECT_EQ(t.back().name, "None");
    for (int32_t code : {21, -1, -7})
        EXPECT_EQ(Transitions::nameForCode(code), "None") << code;
}

TEST(Transitions, RampEndsAtTheWorkedValues)
{
    const QSizeF size(720, 720);
    const auto r1 = Transitions::rampsFor(1, size);
    EXPECT_TRUE(r1.outTo.fuzzyEquals({0.1, 0, 0, 0.1, 324, 324}, 1e-9)) << r1.outTo.description().toStdString();
    const auto r16 = Transitions::rampsFor(16, size);
    EXPECT_TRUE(r16.outTo.fuzzyEquals({1, 0, 0, 0.001, 0, 359.64}, 1e-9)) << r16.outTo.description().toStdString();
    EXPECT_TRUE(r16.inFrom.fuzzyEquals({1, 0, 0, 0.001, 0, 359.64}, 1e-9));
    // 19 changes only the outgoing opacity; 7 no opacity at all.
    const auto r19 = Transitions::rampsFor(19, size);
    EXPECT_TRUE(r19.outOpacity && !r19.outTransform && !r19.inTransform && !r19.inOpacity);
    const auto r7 = Transitions::rampsFor(7, size);
    EXPECT_TRUE(!r7.outOpacity && !r7.inOpacity && r7.outTransform && r7.inTransform);
    for (int32_t code : {21, -1, -7}) {
        const auto r = Transitions::rampsFor(code, size);
        EXPECT_FALSE(r.outTransform || r.outOpacity || r.inTransform || r.inOpacity) << code;
    }
}

TEST(Transitions, RandomDrawsOnlyNamedCodesOneToNineteen)
{
    {
        // The injected source decides; every residue maps into 1-19.
        uint32_t next = 0;
        FixedRandom fixed([&next] { return next++; });
        std::set<int32_t> seen;
        for (int i = 0; i < 19 * 3; ++i)
            seen.insert(Transitions::resolve(0));
        EXPECT_EQ(seen.size(), 19u);
        EXPECT_EQ(*seen.begin(), 1);
        EXPECT_EQ(*seen.rbegin(), 19);
        FixedRandom top([] { return 0xffffffffu; });
        EXPECT_EQ(Transitions::resolve(0), int32_t(0xffffffffu % 19u) + 1);
    }
    // With the system's source, every junction of every build draws again, never 20.
    std::map<int32_t, int> counts;
    for (int i = 0; i < 2000; ++i)
        counts[Transitions::resolve(0)]++;
    EXPECT_EQ(counts.size(), 19u);
    EXPECT_EQ(counts.begin()->first, 1);
    EXPECT_EQ(counts.rbegin()->first, 19);
    EXPECT_EQ(Transitions::resolve(20), 20);
    EXPECT_EQ(Transitions::resolve(-1), -1);
}

namespace {

// What a code's layers look like halfway through the overlap: the end values as the
// table gives them (start values are the identity and full opacity unless stated).
struct Expected {
    int32_t code;
    AffineTransform outTo;          // outgoing transform at the ramp's end
    float outOpacityTo;
    bool inMoves;                   // incoming transform ramps from inFrom to I
    AffineTransform inFrom;
    bool inFades;                   // incoming opacity 0 to 1
};

std::vector<Expected> expectations(double w, double h)
{
    const AffineTransform I;
    auto T = [](double x, double y) { return AffineTransform::translation(x, y); };
    return {
        {1, {0.1, 0, 0, 0.1, 0.45 * w, 0.45 * h}, 0, false, I, false},
        {2, {2, 0, 0, 2, -0.5 * w, -0.5 * h}, 0, false, I, false},
        {3, T(-w, 0), 0, false, I, false},
        {4, T(w, 0), 0, false, I, false},
        {5, T(0, -h), 0, false, I, false},
        {6, T(0, h), 0, false, I, false},
        {7, T(-w, 0), 1, true, T(w, 0), false},
        {8, T(w, 0), 1, true, T(-w, 0), false},
        {9, T(0, -h), 1, true, T(0, h), false},
        {10, T(0, h), 1, true, T(0, -h), false},
        {11, {1, 0, 0, 0, 0, 0}, 0, true, {0, 0, 0, 1, 0, 0}, true},
        {12, {1, 0, 0, 0, 0, 0}, 0, false, I, true},
        {13, {0, 0, 0, 1, 0, 0}, 0, false, I, true},
        {14, {0.5, 0, 0, -0.5, 0.25 * w, 0.75 * h}, 0.2f, false, I, false},
        {15, {-0.5, 0, 0, 0.5, 0.75 * w, 0.25 * h}, 0.2f, false, I, false},
        {16, {1, 0, 0, 0.001, 0, 0.4995 * h}, 0, true, {1, 0, 0, 0.001, 0, 0.4995 * h}, true},
        {17, {0.001, 0, 0, 1, 0.4995 * w, 0}, 0, true, {0.001, 0, 0, 1, 0.4995 * w, 0}, true},
        {18, {0, 0, 1, 1, 0, 0}, 0, false, I, true},
        {19, I, 0, false, I, false},
        {20, {0, 0, 1, 0, 0, 0}, 0, false, I, true},
        {-1, I, 1, false, I, false},
        {21, I, 1, false, I, false},
    };
}

// Colour at point q of a w x h render at the overlap's midpoint: the incoming layer below,
// the outgoing on top, each a solid picture of the render's size, over black.
QColor expectedAt(const Expected& e, QPointF q, QColor outgoing, QColor incoming, double w, double h)
{
    double rgb[3] = {0, 0, 0};
    auto layer = [&](const AffineTransform& t, double opacity, QColor c) {
        if (std::abs(t.determinant()) * w * h < 1.0 || opacity <= 0)
            return;
        const QPointF s = t.inverted().map(q);
        if (s.x() < 0 || s.y() < 0 || s.x() >= w || s.y() >= h)
            return;
        const double v[3] = {double(c.red()), double(c.green()), double(c.blue())};
        for (int k = 0; k < 3; ++k)
            rgb[k] = rgb[k] * (1 - opacity) + v[k] * opacity;
    };
    const AffineTransform I;
    layer(e.inMoves ? AffineTransform::lerp(e.inFrom, I, 0.5) : I, e.inFades ? 0.5 : 1.0, incoming);
    layer(AffineTransform::lerp(I, e.outTo, 0.5), (1.0 + e.outOpacityTo) / 2.0, outgoing);
    return QColor(int(std::lround(rgb[0])), int(std::lround(rgb[1])), int(std::lround(rgb[2])));
}

} // namespace

// Red and blue clips alternate; junction k runs one code. The export is decoded by ffmpeg
// at each overlap's midpoint and compared with what the ramps give there.
TEST(Transitions, EveryCodeAtTheOverlapMidpoint)
{
    const QString dir = makeTempDir("tr");
    const int side = 128;
    const QString red = clipfix::solid(dir + "/red.mp4", "red", side, side, 3, false);
    const QString blue = clipfix::solid(dir + "/blue.mp4", "blue", side, side, 3, false);
    ASSERT_FALSE(red.isEmpty());
    ASSERT_FALSE(blue.isEmpty());
    const auto cases = expectations(side, side);

    // Junction 0 asks for "Random"; the fixed source draws 6, so it runs code 7.
    FixedRandom fixed([] { return 6u; });
    std::vector<AssetRef> clips;
    std::vector<int32_t> codes{0};
    for (size_t i = 0; i <= cases.size() + 1; ++i)
        clips.push_back(Asset::open(i % 2 ? blue : red));
    for (const Expected& e : cases)
        codes.push_back(e.code);
    auto editor = SimpleEditor::init();
    editor->setClips(clips);
    editor->setClipTimeRanges(std::vector<TimeRange>(clips.size(), TimeRange(Time::zero(), Time(3, 1))));
    editor->setTransitionDuration(Time(1, 1));
    editor->setClipTransitionType(codes);
    editor->buildCompositionObjectsForPlayback(false);
    ASSERT_EQ(editor->lastTransitionCodes().front(), 7);
    EXPECT_EQ(editor->composition()->duration(), Time(int64_t(clips.size()) * 3 - int64_t(clips.size() - 1), 1));

    const QString out = dir + "/all.mp4";
    auto session = editor->assetExportSessionWithPreset(PresetHighestQuality);
    session->setOutputURL(out);
    session->setOutputFileType(FileTypeMPEG4);
    session->job();
    session->waitUntilFinished();
    ASSERT_EQ(session->status(), ExportSession::Status::Completed)
        << (session->error() ? session->error()->description.toStdString() : "");

    // Junction k overlaps [2(k+1), 2(k+1) + 1) s; its midpoint is frame 60k + 75 at 30 fps.
    std::vector<int> frames;
    for (size_t k = 0; k < codes.size(); ++k)
        frames.push_back(int(60 * k + 75));
    const clipfix::Rgb rgb = clipfix::decodeFrames(out, frames);
    ASSERT_EQ(rgb.frames.size(), frames.size());
    ASSERT_EQ(rgb.width, side);

    const QColor kRed(254, 0, 0), kBlue(0, 0, 254);
    for (size_t k = 0; k < codes.size(); ++k) {
        const Expected& e = k == 0 ? cases[6] : cases[k - 1];
        const QColor outgoing = k % 2 ? kBlue : kRed;
        const QColor incoming = k % 2 ? kRed : kBlue;
        int checked = 0, wrong = 0;
        std::string firstWrong;
        for (int gy = 0; gy < 16; ++gy) {
            for (int gx = 0; gx < 16; ++gx) {
                const QPointF q((gx + 0.5) * side / 16.0, (gy + 0.5) * side / 16.0);
                const QColor want = expectedAt(e, q, outgoing, incoming, side, side);
                // Points near an edge of either layer are left out (scaling and chroma blur them).
                bool flat = true;
                for (int dy = -6; dy <= 6 && flat; dy += 6)
                    for (int dx = -6; dx <= 6 && flat; dx += 6)
                        flat = expectedAt(e, q + QPointF(dx, dy), outgoing, incoming, side, side) == want;
                if (!flat)
                    continue;
                ++checked;
                const QColor got = rgb.at(k, int(q.x()), int(q.y()));
                if (std::abs(got.red() - want.red()) > 28 || std::abs(got.green() - want.green()) > 28
                    || std::abs(got.blue() - want.blue()) > 28) {
                    if (wrong++ == 0)
                        firstWrong = QStringLiteral("at (%1, %2) got %3 want %4")
                                         .arg(q.x()).arg(q.y()).arg(got.name(), want.name()).toStdString();
                }
            }
        }
        EXPECT_GE(checked, 64) << "code " << e.code;
        EXPECT_EQ(wrong, 0) << "code " << e.code << " junction " << k << ": " << firstWrong;
    }
}
