#include "tests/audio/AudioFixtures.h"
#include "audio/AudioUtils.h"
#include "platform/foundation/Job.h"
#include "platform/library/MusicLibrary.h"
#include "platform/media/AudioSession.h"
#include "platform/media/ExportSession.h"
#include "shell/Utils.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <future>

using namespace testsupport;
using audiofix::secondSteps;
using Steps = std::vector<int>;

namespace {

struct ClipResult {
    bool ok = false;
    AudioObjectRef clip;
    bool calledAtOnce = false;   // before the operation returned
};

// Runs an operation and waits for its completion (which comes on the export's thread).
ClipResult await(const std::function<void(AudioUtils::ClipCompletion)>& op)
{
    auto promise = std::make_shared<std::promise<std::pair<bool, AudioObjectRef>>>();
    auto future = promise->get_future();
    bool returned = false;
    bool atOnce = false;
    op([promise, &returned, &atOnce](bool ok, const AudioObjectRef& clip) {
        atOnce = !returned;
        promise->set_value({ok, clip});
    });
    returned = true;
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {};
    auto [ok, clip] = future.get();
    return {ok, clip, atOnce};
}

AudioObjectRef clipFor(const QString& path, float duration)
{
    return AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), duration);
}

QString audioDir() { return Utils::audioCachePath(); }

QStringList audioFiles() { return QDir(audioDir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

// Imports a tone into Caches/Audio the way the editors do, so edits work on their own files.
QString importFile(const QString& src, const QString& name)
{
    auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(src), name);
    if (!session)
        return {};
    session->job();
    session->waitUntilFinished();
    return session->status() == media::ExportSession::Status::Completed ? session->outputURL() : QString();
}

QString importTone(const QString& name, double seconds, int first = 0)
{
    return importFile(audiofix::steppedTone(makeTempDir("src") + "/tone.wav", seconds, first, "pcm_s16le"), name);
}

void expectLength(const QString& path, double seconds)
{
    // AAC frames are 1024 samples: the length is right within a frame.
    EXPECT_NEAR(audiofix::probeAudioDuration(path), seconds, 1024.0 / 44100 + 0.001) << path.toStdString();
    EXPECT_EQ(audiofix::probeAudioCodec(path), "aac");
}

// Seconds `from` to `to` of a stepped tone whose first second is step `first`.
struct Stepped {
    double from, to;
    int first = 0;
};

// The parts laid end to end in `path`: the middle of each stretch of one step is at that
// step's level, as ffmpeg decodes it.
void expectSteps(const QString& path, const std::vector<Stepped>& parts)
{
    int rate = 0;
    const std::vector<float> sound = ffmpegAudioChannel(path, 0, &rate);
    ASSERT_EQ(rate, 44100);
    double at = 0;
    for (const Stepped& p : parts) {
        for (double s = p.from; s < p.to; s = std::floor(s) + 1) {
            const double e = std::min(std::floor(s) + 1, p.to);
            if (e - s < 0.08)
                continue;
            const size_t a = size_t((at + s - p.from + (e - s) / 4) * rate), b = size_t((at + e - p.from - (e - s) / 4) * rate);
            double sum = 0;
            for (size_t i = a; i < b; ++i)
                sum += i < sound.size() ? double(sound[i]) * sound[i] : 0.0;
            EXPECT_NEAR(std::sqrt(2 * sum / double(b - a)), audiofix::kStep * (std::floor(s) + 1 + p.first), 0.01)
                << "source " << s << "-" << e << " s, at " << at + s - p.from << " s of the result";
        }
        at += p.to - p.from;
    }
}

} // namespace

TEST(AudioUtils, ImportWritesTheWholeSourceAsM4a)
{
    const QString mp3 = audiofix::steppedTone(makeTempDir() + "/song.mp3", 6, 0, "libmp3lame");
    ASSERT_FALSE(mp3.isEmpty());
    // An older file of the same name is replaced.
    writeFile(audioDir() + "/audio(0).m4a", "old");
    auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(mp3), "audio(0).m4a");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status(), media::ExportSession::Status::Unknown);   // not started
    EXPECT_EQ(session->outputURL(), audioDir() + "/audio(0).m4a");
    EXPECT_EQ(session->presetName(), media::PresetAppleM4A);
    session->job();
    session->waitUntilFinished();
    ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);
    // The decoder's handling of the MP3 encoder delay decides the last few milliseconds.
    EXPECT_NEAR(audiofix::probeAudioDuration(session->outputURL()), 6.0, 0.1);
    EXPECT_EQ(audiofix::probeAudioCodec(session->outputURL()), "aac");
    EXPECT_EQ(secondSteps(session->outputURL()), (Steps{0, 1, 2, 3, 4, 5}));
}

// A movie's sound alone is as long as the sound: where the picture runs on (Matroska
// states only the file's length), and where the header's length is a guess (MPEG-TS).
TEST(AudioUtils, ImportOfAMovieLastsAsLongAsItsSound)
{
    const QString dir = makeTempDir();
    for (const char* name : {"longer-picture.mkv", "stream.ts"}) {
        SCOPED_TRACE(name);
        const QString movie = dir + "/" + name;
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=3", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                            "libx264", "-preset", "ultrafast", "-c:a", "aac", movie})
                        .ok());
        auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(movie), QString(name) + ".m4a");
        ASSERT_TRUE(session);
        session->job();
        session->waitUntilFinished();
        ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);
        // The source's own AAC padding and ours: a frame of each at most.
        EXPECT_NEAR(audiofix::probeAudioDuration(session->outputURL()), 2.0, 2 * 1024.0 / 44100 + 0.001);
    }
}

TEST(AudioUtils, ImportOfAMusicLibrarySong)
{
    const QString music = makeTempDir("Music");
    qputenv("REELBOX_MUSIC_DIR", music.toLocal8Bit());
    const QString song = audiofix::steppedTone(music + "/song.m4a", 3);
    ASSERT_FALSE(song.isEmpty());
    const QUrl assetUrl = lib::MusicLibrary::itemForFile(song).assetUrl;
    ASSERT_TRUE(lib::MusicLibrary::isAssetUrl(assetUrl));
    auto session = AudioUtils::importAudioFromLibrary_fileName(assetUrl, "audio(3).m4a");
    ASSERT_TRUE(session);
    session->job();
    session->waitUntilFinished();
    EXPECT_EQ(session->status(), media::ExportSession::Status::Completed);
    EXPECT_EQ(secondSteps(session->outputURL()), (Steps{0, 1, 2}));
    // A song that has left the library gives nothing.
    QFile::remove(song);
    EXPECT_FALSE(AudioUtils::importAudioFromLibrary_fileName(assetUrl, "audio(4).m4a"));
    qunsetenv("REELBOX_MUSIC_DIR");
}

TEST(AudioUtils, ImportOfSomethingWithoutSoundGivesNoSession)
{
    const QString dir = makeTempDir();
    const QString silent = audiofix::video(dir + "/silent.mp4", 2, false);
    ASSERT_FALSE(silent.isEmpty());
    testsupport::writeFile(dir + "/text.mp3", "not a song");
    // Each refusal carries its reason in words, naming the file.
    const struct {
        QString path;
        QString reason;
    } cases[] = {{silent, "\"silent.mp4\" has no sound."},
                 {dir + "/none.mp3", "\"none.mp3\" cannot be read: it is damaged or not a sound file."},
                 {dir + "/text.mp3", "\"text.mp3\" cannot be read: it is damaged or not a sound file."}};
    for (const auto& c : cases) {
        QString why;
        EXPECT_FALSE(AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(c.path), "a.m4a", &why));
        EXPECT_EQ(why, c.reason);
    }
    EXPECT_TRUE(audioFiles().isEmpty());
}

// Importing a clip's own file under its own name must not delete it first.
TEST(AudioUtils, ImportOntoItsOwnSourceKeepsTheSource)
{
    const QString first = importTone("audio(0).m4a", 3);
    ASSERT_FALSE(first.isEmpty());
    auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(first), "audio(0).m4a");
    ASSERT_TRUE(session);
    EXPECT_NE(session->outputURL(), first);
    EXPECT_TRUE(QFileInfo::exists(first));
    session->job();
    session->waitUntilFinished();
    EXPECT_EQ(session->status(), media::ExportSession::Status::Completed);
    EXPECT_EQ(secondSteps(first), (Steps{0, 1, 2}));
    EXPECT_EQ(secondSteps(session->outputURL()), (Steps{0, 1, 2}));
}

// Copy of 2.7 s to 5.9 s exports those 3.2 s and records 3.2 s.
TEST(AudioUtils, CopyTakesTheSelectionAtItsMarks)
{
    const QString src = importTone("audio(0).m4a", 10);
    ASSERT_FALSE(src.isEmpty());
    for (int style : {1, 2}) {
        SCOPED_TRACE(style);
        auto clip = clipFor(src, 10);
        clip->setColorAudio(QColor(1, 2, 3));
        clip->setISelectStyle(style);
        clip->setLeftSelect(style == 1 ? 2.7f : 0.0f);
        clip->setRightSelect(style == 1 ? 5.9f : 9.0f);
        clip->setStartSelect(style == 2 ? 2.7f : 0.0f);
        clip->setEndSelect(style == 2 ? 5.9f : 9.0f);
        const ClipResult r = await([&](auto done) { AudioUtils::copyAudio_name_withBlock(clip, "temp.m4a", done); });
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(r.clip);
        EXPECT_FALSE(r.calledAtOnce);
        EXPECT_EQ(r.clip->sAudioAssertUrl().toLocalFile(), audioDir() + "/temp.m4a");
        EXPECT_FLOAT_EQ(r.clip->duration(), 5.9f - 2.7f);
        EXPECT_EQ(r.clip->colorAudio(), QColor(1, 2, 3));
        EXPECT_EQ(r.clip->iSelectStyle(), 2);
        EXPECT_EQ(r.clip->volume(), 1.0f);
        EXPECT_FALSE(r.clip->imgAudioThumb().isNull());
        expectLength(r.clip->sAudioAssertUrl().toLocalFile(), 5.9 - 2.7);
        expectSteps(r.clip->sAudioAssertUrl().toLocalFile(), {{2.7, 5.9}});
    }
}

namespace {

// What a part of an edit's result should be: seconds `from` to `to` of the clip ('c') or
// of the pasted clip ('p').
struct Part {
    char of;
    double from, to;
};

// Each part of `out`, laid end to end, is its source's sound at its marks, to the sample:
// the same waveform at the same level over its first and last samples (all of it when short).
void expectParts(const QString& out, const std::vector<Part>& parts, const QString& clip, const QString& pasted)
{
    int rate = 0;
    const std::vector<float> sound = ffmpegAudioChannel(out, 0, &rate);
    const std::vector<float> sources[2] = {ffmpegAudioChannel(clip, 0, &rate), ffmpegAudioChannel(pasted, 0, &rate)};
    auto rms = [](const std::vector<float>& v, size_t from, size_t n) {
        double sum = 0;
        for (size_t i = from; i < from + n && i < v.size(); ++i)
            sum += double(v[i]) * v[i];
        return std::sqrt(sum / double(n));
    };
    size_t at = 0;
    for (const Part& p : parts) {
        const std::vector<float>& source = sources[p.of == 'p' ? 1 : 0];
        const size_t from = size_t(std::lround(p.from * 44100)), to = size_t(std::lround(p.to * 44100));
        const size_t n = to - from, window = std::min<size_t>(n, 2048);
        for (const size_t offset : {size_t(0), n - window}) {
            EXPECT_LT(mismatch(sound, at + offset, at + offset + window, source, from + offset), 0.02)
                << p.of << " " << p.from << "-" << p.to << " s, at sample " << at + offset << " of the result";
            EXPECT_NEAR(rms(sound, at + offset, window) / rms(source, from + offset, window), 1.0, 0.1)
                << p.of << " " << p.from << "-" << p.to << " s: its level";
        }
        at += n;
    }
}

} // namespace

// Copy, cut and paste take the sound at the marks, to the sample, so the file lasts what its
// record says (what the editor shows). The 7.50 s clip's sound changes level at 1.30 s and
// 4.70 s; marks also at 0, at the end, 10 ms apart, and past the end of a file that holds
// less than its record.
TEST(AudioUtils, EditsCutAtTheMarksToTheSample)
{
    const QString dir = makeTempDir();
    const QString clip = importFile(audiofix::levelledSweep(dir + "/song.wav", 7.5, {1.3, 4.7}, {0.2, 0.5, 0.8}),
                                    "audio(0).m4a");
    const QString pasted = importFile(audiofix::levelledSweep(dir + "/insert.wav", 0.85, {}, {0.4}, 900), "temp.m4a");
    ASSERT_FALSE(clip.isEmpty() || pasted.isEmpty());
    ASSERT_NEAR(audiofix::probeAudioDuration(clip), 7.5, 0.001);
    enum Op { Copy, Cut, Paste };
    struct Case {
        const char* what;
        Op op;
        int style;
        float left, right;   // the range's marks, or the single point in both
        float record;        // the clip's duration as its record has it
        float duration;      // the result's; 0 when the edit is refused
        std::vector<Part> parts;
    };
    const std::vector<Case> cases{
        {"copy 1.30-4.70", Copy, 2, 1.3f, 4.7f, 7.5f, 3.4f, {{'c', 1.3, 4.7}}},
        {"cut 1.30-4.70", Cut, 2, 1.3f, 4.7f, 7.5f, 4.1f, {{'c', 0, 1.3}, {'c', 4.7, 7.5}}},
        {"cut 0-3.01", Cut, 1, 0, 3.01f, 7.5f, 4.49f, {{'c', 3.01, 7.5}}},
        {"copy 0 to the end", Copy, 1, 0, 7.5f, 7.5f, 7.5f, {{'c', 0, 7.5}}},
        {"cut 6.20 to the end", Cut, 2, 6.2f, 7.5f, 7.5f, 6.2f, {{'c', 0, 6.2}}},
        {"copy 10 ms", Copy, 2, 3.0f, 3.01f, 7.5f, 0.01f, {{'c', 3.0, 3.01}}},
        {"cut 10 ms", Cut, 2, 3.0f, 3.01f, 7.5f, 7.49f, {{'c', 0, 3.0}, {'c', 3.01, 7.5}}},
        {"paste over 1.30-4.70", Paste, 2, 1.3f, 4.7f, 7.5f, 4.95f, {{'c', 0, 1.3}, {'p', 0, 0.85}, {'c', 4.7, 7.5}}},
        {"paste at 1.30", Paste, 0, 1.3f, 1.3f, 7.5f, 8.35f, {{'c', 0, 1.3}, {'p', 0, 0.85}, {'c', 1.3, 7.5}}},
        {"paste at the end", Paste, 0, 7.5f, 7.5f, 7.5f, 8.35f, {{'c', 0, 7.5}, {'p', 0, 0.85}}},
        {"paste over 10 ms at 0", Paste, 1, 0, 0.01f, 7.5f, 8.34f, {{'p', 0, 0.85}, {'c', 0.01, 7.5}}},
        // A record longer than its file: the marks past the sound's end hold at it.
        {"copy 7.00-8.00 of 7.50", Copy, 2, 7.0f, 8.0f, 8.0f, 0.5f, {{'c', 7.0, 7.5}}},
        {"cut 7.00-8.00 of 7.50", Cut, 2, 7.0f, 8.0f, 8.0f, 7.0f, {{'c', 0, 7.0}}},
        {"copy 7.60-8.00 of 7.50", Copy, 2, 7.6f, 8.0f, 8.0f, 0, {}},
        {"cut 7.60-8.00 of 7.50", Cut, 2, 7.6f, 8.0f, 8.0f, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = clipFor(clip, c.record);
        target->setISelectStyle(c.style);
        target->setLeftSelect(c.left);
        target->setStartSelect(c.left);
        target->setRightSelect(c.right);
        target->setEndSelect(c.right);
        target->setSingleSelect(c.left);
        const ClipResult r = await([&](auto done) {
            switch (c.op) {
            case Copy: return AudioUtils::copyAudio_name_withBlock(target, "copy.m4a", done);
            case Cut: return AudioUtils::cutAudio_withBlock(target, done);
            case Paste: return AudioUtils::pasteAudio_withAudio_withBlock(target, clipFor(pasted, 0.85f), done);
            }
        });
        // Every row reports: a wrong outcome ends only its own row.
        EXPECT_EQ(r.ok, c.duration > 0);
        if (!r.ok || !(c.duration > 0)) {
            EXPECT_EQ(bool(r.clip), r.ok);
            continue;
        }
        EXPECT_NEAR(r.clip->duration(), c.duration, 1e-4);
        const QString out = r.clip->sAudioAssertUrl().toLocalFile();
        // Within an AAC frame of 1024 samples.
        EXPECT_NEAR(audiofix::probeAudioDuration(out), r.clip->duration(), 1024.0 / 44100);
        expectParts(out, c.parts, clip, pasted);
        QFile::remove(out);
    }
}

// An empty selection fails at once and writes nothing, for copy and for cut.
TEST(AudioUtils, EmptySelectionsFailAtOnce)
{
    const QString src = importTone("audio(0).m4a", 4);
    ASSERT_FALSE(src.isEmpty());
    struct Case {
        int style;
        float a, b;
    } cases[] = {{0, 1, 3}, {7, 1, 3}, {-1, 1, 3}, {1, 2, 2}, {2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        auto clip = clipFor(src, 4);
        clip->setISelectStyle(c.style);
        clip->setLeftSelect(c.a);
        clip->setStartSelect(c.a);
        clip->setRightSelect(c.b);
        clip->setEndSelect(c.b);
        const ClipResult copy = await([&](auto done) { AudioUtils::copyAudio_name_withBlock(clip, "temp.m4a", done); });
        const ClipResult cut = await([&](auto done) { AudioUtils::cutAudio_withBlock(clip, done); });
        for (const ClipResult& r : {copy, cut}) {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.clip);
            EXPECT_TRUE(r.calledAtOnce);
        }
        EXPECT_EQ(audioFiles(), QStringList{"audio(0).m4a"});
    }
}

// Cut of 2.5 s to 7.9 s from 20.3 s keeps 0-2.5 s and 7.9-20.3 s and records 14.9 s.
TEST(AudioUtils, CutRemovesTheSelectionAtItsMarks)
{
    const QString src = importTone("audio(0).m4a", 20.3);
    ASSERT_FALSE(src.isEmpty());
    auto clip = clipFor(src, 20.3f);
    clip->setISelectStyle(1);
    clip->setLeftSelect(2.5f);
    clip->setRightSelect(7.9f);
    clip->setColorAudio(QColor(9, 8, 7));
    const ClipResult r = await([&](auto done) { AudioUtils::cutAudio_withBlock(clip, done); });
    ASSERT_TRUE(r.ok);
    const QString out = r.clip->sAudioAssertUrl().toLocalFile();
    EXPECT_TRUE(QRegularExpression(R"(^audio\(0\)-\d+\.m4a$)").match(QFileInfo(out).fileName()).hasMatch()) << out.toStdString();
    EXPECT_EQ(QFileInfo(out).path(), audioDir());
    EXPECT_NEAR(r.clip->duration(), 14.9f, 0.01f);   // from the file's own 20.3 s, in floats
    EXPECT_EQ(r.clip->iSelectStyle(), 1);
    EXPECT_EQ(r.clip->colorAudio(), QColor(9, 8, 7));
    EXPECT_FLOAT_EQ(r.clip->leftSelect(), 0.0f);   // marks reset
    EXPECT_FALSE(r.clip->imgAudioThumb().isNull());
    expectLength(out, 14.9);
    expectSteps(out, {{0, 2.5}, {7.9, 20.3}});
    EXPECT_TRUE(QFileInfo::exists(src));   // the source clip is untouched
}

// Two cuts within one second never share a name, so the first result stays; a cut of a
// cut keeps the first stem.
TEST(AudioUtils, CutsWithinOneSecondNeverOverwriteEachOther)
{
    const QString src = importTone("audio(0).m4a", 6);
    ASSERT_FALSE(src.isEmpty());
    auto clip = clipFor(src, 6);
    clip->setISelectStyle(2);
    clip->setStartSelect(0);
    clip->setEndSelect(2);
    const ClipResult a = await([&](auto done) { AudioUtils::cutAudio_withBlock(clip, done); });
    const ClipResult b = await([&](auto done) { AudioUtils::cutAudio_withBlock(clip, done); });
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    const QString fa = a.clip->sAudioAssertUrl().toLocalFile(), fb = b.clip->sAudioAssertUrl().toLocalFile();
    EXPECT_NE(fa, fb);
    EXPECT_EQ(secondSteps(fa), (Steps{2, 3, 4, 5}));
    EXPECT_EQ(secondSteps(fb), (Steps{2, 3, 4, 5}));

    // Cutting the result again keeps "audio(0)" as the stem and removes only from the copy.
    a.clip->setISelectStyle(1);
    a.clip->setLeftSelect(0);
    a.clip->setRightSelect(1);
    const ClipResult c = await([&](auto done) { AudioUtils::cutAudio_withBlock(a.clip, done); });
    ASSERT_TRUE(c.ok);
    const QString fc = c.clip->sAudioAssertUrl().toLocalFile();
    EXPECT_TRUE(QFileInfo(fc).fileName().startsWith("audio(0)-")) << fc.toStdString();
    EXPECT_EQ(secondSteps(fc), (Steps{3, 4, 5}));
    for (const QString& f : {fa, fb, fc})
        EXPECT_TRUE(QFileInfo::exists(f));
}

// The name of a cut or paste comes from the clip's file name as the user sees it: spaces
// and letters outside ASCII stay themselves instead of turning into percent escapes.
TEST(AudioUtils, EditedClipsAreNamedAfterTheFileName)
{
    for (const QString name : {QStringLiteral("my song.m4a"), QStringLiteral("Píseň č. 5-1700000000.m4a")}) {
        SCOPED_TRACE(name.toStdString());
        const QString src = importTone(name, 4);
        ASSERT_FALSE(src.isEmpty());
        auto clip = clipFor(src, 4);
        clip->setISelectStyle(1);
        clip->setLeftSelect(1);
        clip->setRightSelect(2);
        const ClipResult cut = await([&](auto done) { AudioUtils::cutAudio_withBlock(clip, done); });
        ASSERT_TRUE(cut.ok);
        const QString stem = name.section('-', 0, 0).section(".m4a", 0, 0);
        const QRegularExpression form("^" + QRegularExpression::escape(stem) + R"(-\d+(-\d+)?\.m4a$)");
        const QString cutName = cut.clip->sAudioAssertUrl().toLocalFile();
        EXPECT_TRUE(form.match(QFileInfo(cutName).fileName()).hasMatch()) << cutName.toStdString();
        EXPECT_TRUE(QFileInfo::exists(cutName));
        const ClipResult paste = await([&](auto done) { AudioUtils::pasteAudio_withAudio_withBlock(clip, cut.clip, done); });
        ASSERT_TRUE(paste.ok);
        const QString pasteName = paste.clip->sAudioAssertUrl().toLocalFile();
        EXPECT_TRUE(form.match(QFileInfo(pasteName).fileName()).hasMatch()) << pasteName.toStdString();
    }
}

// Paste of a 3.4 s clip into a 10.6 s target, in each mode.
TEST(AudioUtils, PasteInsertsOrReplacesAtTheMarks)
{
    const QString target = importTone("audio(0).m4a", 10.6);
    const QString pasted = importTone("audio(1).m4a", 3.4, 15);
    ASSERT_FALSE(target.isEmpty());
    ASSERT_FALSE(pasted.isEmpty());
    struct Case {
        int style;
        float s, e, single;
        std::vector<Stepped> parts;
        float duration;
    } cases[] = {
        // insert at the single point 4.5 s
        {0, 0, 0, 4.5f, {{0, 4.5}, {0, 3.4, 15}, {4.5, 10.6}}, 14.0f},
        // replace 2.2 s to 5.7 s (range and extra range alike)
        {1, 2.2f, 5.7f, 0, {{0, 2.2}, {0, 3.4, 15}, {5.7, 10.6}}, 10.5f},
        {2, 2.2f, 5.7f, 0, {{0, 2.2}, {0, 3.4, 15}, {5.7, 10.6}}, 10.5f},
        // any other style inserts at 0
        {9, 2.2f, 5.7f, 4.5f, {{0, 3.4, 15}, {0, 10.6}}, 14.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        auto t = clipFor(target, 10.6f);
        t->setISelectStyle(c.style);
        t->setLeftSelect(c.s);
        t->setRightSelect(c.e);
        t->setStartSelect(c.s);
        t->setEndSelect(c.e);
        t->setSingleSelect(c.single);
        t->setColorAudio(QColor(4, 5, 6));
        auto p = clipFor(pasted, 3.4f);
        const ClipResult r = await([&](auto done) { AudioUtils::pasteAudio_withAudio_withBlock(t, p, done); });
        ASSERT_TRUE(r.ok);
        const QString out = r.clip->sAudioAssertUrl().toLocalFile();
        EXPECT_TRUE(QFileInfo(out).fileName().startsWith("audio(0)-"));
        EXPECT_NEAR(r.clip->duration(), c.duration, 1e-4);
        EXPECT_EQ(r.clip->iSelectStyle(), c.style);
        EXPECT_EQ(r.clip->colorAudio(), QColor(4, 5, 6));
        expectLength(out, c.duration);
        expectSteps(out, c.parts);
    }
    EXPECT_EQ(secondSteps(target).size(), 10u);   // sources untouched
}

// Clips of 3.9 s, 0.8 s and 2.2 s follow one another whole, the one under a second
// included, each at its own volume from its own start.
TEST(AudioUtils, MergeJoinsWholeClipsAtEachClipsVolume)
{
    const QString a = importTone("audio(0).m4a", 3.9);
    const QString b = importTone("audio(1).m4a", 0.8, 5);
    const QString c = importTone("audio(2).m4a", 2.2, 19);
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty());
    auto ca = clipFor(a, 3.9f), cb = clipFor(b, 0.8f), cc = clipFor(c, 2.2f);
    cc->setVolume(0.5f);
    writeFile(audioDir() + "/mergeAuio.m4a", "an earlier merge");
    auto session = AudioUtils::mergeAudio({ca, cb, cc});
    ASSERT_TRUE(session);
    EXPECT_EQ(session->outputURL(), audioDir() + "/mergeAuio.m4a");
    EXPECT_EQ(session->status(), media::ExportSession::Status::Unknown);
    session->job();
    session->waitUntilFinished();
    ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);
    const QString out = session->outputURL();
    // To the sample: the file's edit list trims the encoder's priming and padding.
    EXPECT_NEAR(audiofix::probeAudioDuration(out), 6.9, 0.005);
    EXPECT_EQ(audiofix::probeAudioCodec(out), "aac");
    struct Window {
        double from, to, amplitude;
    };
    for (const Window& w : {Window{0.3, 0.7, 0.04}, Window{3.3, 3.85, 0.16}, Window{3.95, 4.65, 0.24},
                            Window{4.75, 5.65, 0.5 * 0.04 * 20}, Window{6.72, 6.88, 0.5 * 0.04 * 22}})
        EXPECT_NEAR(audiofix::amplitudeBetween(out, w.from, w.to), w.amplitude, 0.01) << w.from << " s";

    // Merging the merged file itself writes beside it instead of deleting it first.
    auto again = AudioUtils::mergeAudio({clipFor(out, 6.9f), ca});
    ASSERT_TRUE(again);
    EXPECT_NE(again->outputURL(), out);
    EXPECT_TRUE(QFileInfo(again->outputURL()).fileName().startsWith("mergeAuio-"));
    again->job();
    again->waitUntilFinished();
    ASSERT_EQ(again->status(), media::ExportSession::Status::Completed);
    EXPECT_NEAR(audiofix::probeAudioDuration(out), 6.9, 0.005);
    EXPECT_NEAR(audiofix::probeAudioDuration(again->outputURL()), 6.9 + 3.9, 0.005);

    EXPECT_FALSE(AudioUtils::mergeAudio({}));
}

// An AAC file begins with its encoder's priming, which its decoder drops: the sound
// itself starts after it. An import keeps the sound's first samples where ffmpeg's own
// decode has them, whether ffmpeg or our writer made the file (and our writer's file
// starts where its source did); clips merged one after another leave no gap at a join.
TEST(AudioUtils, AacPrimingIsTrimmedNotTheSound)
{
    const QString dir = makeTempDir();
    // A sweep: no stretch of it repeats, so where it lies is known to the sample.
    const QString sweep = "aevalsrc=0.5*sin(2*PI*(200*t+300*t*t)):s=44100:d=2";
    const QString wav = dir + "/sweep.wav", byFfmpeg = dir + "/ffmpeg.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", sweep, "-c:a", "pcm_s16le", wav}).ok());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", sweep, "-c:a", "aac", byFfmpeg}).ok());
    const QString ours = importFile(wav, "ours.m4a");
    ASSERT_FALSE(ours.isEmpty());
    int rate = 0;
    EXPECT_EQ(lagBehind(ffmpegAudioChannel(ours, 0, &rate), ffmpegAudioChannel(wav, 0, &rate), 2048, 44100), 0);

    struct Case {
        const char* what;
        QString source;
    };
    int n = 0;
    for (const Case& c : {Case{"made by ffmpeg", byFfmpeg}, Case{"made by our writer", ours}}) {
        SCOPED_TRACE(c.what);
        const QString imported = importFile(c.source, QString("audio(%1).m4a").arg(n++));
        ASSERT_FALSE(imported.isEmpty());
        const std::vector<float> reference = ffmpegAudioChannel(c.source, 0, &rate);
        const std::vector<float> got = ffmpegAudioChannel(imported, 0, &rate);
        EXPECT_EQ(lagBehind(got, reference, 2048, 44100), 0);
        // The first AAC frame's worth: sound, not the fade of a decoder started cold.
        EXPECT_LT(mismatch(got, 0, 1024, reference, 0), 0.01);
    }

    std::vector<AudioObjectRef> clips;
    for (const QString& path : {byFfmpeg, ours, byFfmpeg})
        clips.push_back(clipFor(path, float(audiofix::probeAudioDuration(path))));
    auto session = AudioUtils::mergeAudio(clips);
    ASSERT_TRUE(session);
    session->job();
    session->waitUntilFinished();
    ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);
    const std::vector<float> merged = ffmpegAudioChannel(session->outputURL(), 0, &rate);
    size_t join = 0;
    for (const AudioObjectRef& clip : clips) {
        const std::vector<float> own = ffmpegAudioChannel(clip->sAudioAssertUrl().toLocalFile(), 0, &rate);
        EXPECT_LT(mismatch(merged, join, join + 1024, own, 0), 0.01) << "the clip at sample " << join;
        // ffmpeg decodes the last frame's padding too; the clip ends where its edit list says.
        join += size_t(std::lround(clip->duration() * 44100));
    }
}

TEST(AudioUtils, SoundOfAVideoIsWhole)
{
    const QString dir = makeTempDir();
    const QString movie = audiofix::video(dir + "/movie.mp4", 5.6, true);
    ASSERT_FALSE(movie.isEmpty());
    auto promise = std::make_shared<std::promise<std::pair<bool, QUrl>>>();
    AudioUtils::exportAudioFromVideo_fileName_withBlock(QUrl::fromLocalFile(movie), "AudioTrack.m4a",
                                                        [promise](bool ok, const QUrl& url) {
                                                            promise->set_value({ok, url});
                                                        });
    auto f = promise->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [ok, url] = f.get();
    ASSERT_TRUE(ok);
    EXPECT_EQ(url.toLocalFile(), audioDir() + "/AudioTrack.m4a");
    expectLength(url.toLocalFile(), 5.6);
    expectSteps(url.toLocalFile(), {{0, 5.6}});
}

// Inputs without an audio track complete with failure, never crash.
TEST(AudioUtils, InputsWithoutSoundFail)
{
    const QString dir = makeTempDir();
    const QString silent = audiofix::video(dir + "/silent.mp4", 3, false);
    const QString sound = importTone("audio(0).m4a", 3);
    ASSERT_FALSE(silent.isEmpty() || sound.isEmpty());
    auto mute = clipFor(silent, 3);
    mute->setISelectStyle(1);
    mute->setLeftSelect(0);
    mute->setRightSelect(2);
    auto good = clipFor(sound, 3);

    std::vector<ClipResult> results{
        await([&](auto done) { AudioUtils::copyAudio_name_withBlock(mute, "temp.m4a", done); }),
        await([&](auto done) { AudioUtils::cutAudio_withBlock(mute, done); }),
        await([&](auto done) { AudioUtils::pasteAudio_withAudio_withBlock(mute, good, done); }),
        await([&](auto done) { AudioUtils::pasteAudio_withAudio_withBlock(good, mute, done); }),
    };
    for (const ClipResult& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.clip);
    }
    auto promise = std::make_shared<std::promise<bool>>();
    AudioUtils::exportAudioFromVideo_fileName_withBlock(QUrl::fromLocalFile(silent), "AudioTrack.m4a",
                                                        [promise](bool ok, const QUrl& url) {
                                                            promise->set_value(ok || !url.isEmpty());
                                                        });
    auto f = promise->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(f.get());
    EXPECT_EQ(audioFiles(), QStringList{"audio(0).m4a"});
}

// A song whose file was cut short (a download or copy that stopped) imports the sound that
// is there, without silence after it; one cut before any of its sound is a failure that says
// so, not its header's length of silence reported as made.
TEST(AudioUtils, ImportOfACutSongKeepsWhatIsThereOrFails)
{
    const QString dir = makeTempDir();
    const QString whole = dir + "/whole.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "aac", "-movflags", "+faststart", whole}).ok());
    struct Case {
        const char* name;
        double keepOfSound;   // the part of the media data the file keeps
        bool imports;
    };
    for (const Case& c : {Case{"half.m4a", 0.5, true}, Case{"none.m4a", 0.001, false}}) {
        SCOPED_TRACE(c.name);
        const QString cut = cutShortMp4(whole, dir + "/" + c.name, c.keepOfSound);
        auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(cut), QString(c.name));
        ASSERT_TRUE(session);
        session->job();
        session->waitUntilFinished();
        if (c.imports) {
            ASSERT_EQ(session->status(), media::ExportSession::Status::Completed);
            int rate = 0;
            const std::vector<float> there = ffmpegAudioChannel(cut, 0, &rate);
            ASSERT_GT(there.size(), size_t(rate));
            EXPECT_LT(mismatch(ffmpegAudioChannel(session->outputURL(), 0, &rate), 0, there.size(), there, 0), 0.01);
            EXPECT_NEAR(ffmpegDecodedSeconds(session->outputURL()), ffmpegDecodedSeconds(cut), 0.05);
        } else {
            EXPECT_LE(ffmpegDecodedSeconds(cut), 0.0);   // ffmpeg finds none of it either
            EXPECT_EQ(session->status(), media::ExportSession::Status::Failed);
            ASSERT_TRUE(session->error());
            EXPECT_EQ(session->error()->description.toStdString(),
                      "The end of the file could not be read: it holds 0.0 s of the 4.0 s it should.");
            EXPECT_FALSE(QFileInfo::exists(session->outputURL()));
        }
    }
}

// The clipboard's file is replaced only once the new copy exists: a copy that fails keeps
// it, and a copy of the clipboard onto its own name works from the intact source.
TEST(AudioUtils, CopyReplacesTheNamedFileOnlyOnSuccess)
{
    const QString src = importTone("audio(0).m4a", 6);
    ASSERT_FALSE(src.isEmpty());
    auto clip = clipFor(src, 6);
    clip->setISelectStyle(1);
    clip->setLeftSelect(1);
    clip->setRightSelect(4);
    const ClipResult first = await([&](auto done) { AudioUtils::copyAudio_name_withBlock(clip, "temp.m4a", done); });
    ASSERT_TRUE(first.ok);
    const QString temp = audioDir() + "/temp.m4a";
    EXPECT_EQ(secondSteps(temp), (Steps{1, 2, 3}));

    auto gone = clipFor(makeTempDir() + "/deleted.m4a", 6);
    gone->setISelectStyle(1);
    gone->setLeftSelect(1);
    gone->setRightSelect(4);
    EXPECT_FALSE(await([&](auto done) { AudioUtils::copyAudio_name_withBlock(gone, "temp.m4a", done); }).ok);
    EXPECT_EQ(secondSteps(temp), (Steps{1, 2, 3}));

    // Copy seconds 1-2 of the clipboard clip into the clipboard's own name.
    auto board = first.clip;
    board->setISelectStyle(2);
    board->setStartSelect(1);
    board->setEndSelect(3);
    const ClipResult again = await([&](auto done) { AudioUtils::copyAudio_name_withBlock(board, "temp.m4a", done); });
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.clip->sAudioAssertUrl().toLocalFile(), temp);
    EXPECT_EQ(secondSteps(temp), (Steps{2, 3}));
    EXPECT_EQ(audioFiles(), (QStringList{"audio(0).m4a", "temp.m4a"}));
}

TEST(AudioUtils, AudioSessionIsSetForPlayback)
{
    auto& s = media::AudioSession::sharedInstance();
    s.setCategory(media::AudioSession::CategoryRecord);
    s.setMode(media::AudioSession::ModeVoiceChat);
    s.setActive(false);
    AudioUtils::configureAudioSessionToPlay();
    EXPECT_EQ(s.category(), media::AudioSession::CategoryPlayback);
    EXPECT_EQ(s.mode(), media::AudioSession::ModeDefault);
    EXPECT_TRUE(s.isActive());
}

// Copy, cut and paste open their files on their job, and a cancel in mid-export ends it
// without a clip and leaves no file behind: the clipboard's earlier copy keeps its content.
TEST(AudioUtils, EditsCancelledInMidExportLeaveNoFile)
{
    const QString src = importTone("audio(0).m4a", 300);
    ASSERT_FALSE(src.isEmpty());
    auto clip = clipFor(src, 300);
    clip->setISelectStyle(1);
    clip->setLeftSelect(1);
    clip->setRightSelect(299);
    auto small = clipFor(src, 300);
    small->setISelectStyle(1);
    small->setLeftSelect(1);
    small->setRightSelect(3);
    ASSERT_TRUE(await([&](auto done) { AudioUtils::copyAudio_name_withBlock(small, "temp.m4a", done); }).ok);
    const QString temp = audioDir() + "/temp.m4a";
    const QByteArray board = readFile(temp);
    const QStringList before = QDir(audioDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);

    using Make = std::function<std::shared_ptr<fnd::Job>()>;
    const std::vector<std::pair<const char*, Make>> cases = {
        {"copy", [&] { return AudioUtils::copyAudioJob(clip, "temp.m4a"); }},
        {"cut", [&] { return AudioUtils::cutAudioJob(clip); }},
        {"paste", [&] { return AudioUtils::pasteAudioJob(clip, clip); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        std::shared_ptr<fnd::Job> job = make();
        ASSERT_TRUE(job);
        // Kept by the observer: it may run after an assertion left this scope.
        auto ended = std::make_shared<bool>(false), gotClip = std::make_shared<bool>(true);
        job->onEnd(nullptr, [ended, gotClip](const fnd::Job& j) {
            *gotClip = j.result<AudioObjectRef>() != nullptr;
            *ended = true;
        });
        job->start();
        ASSERT_TRUE(runUntil([&] { return job->progress().done > 0 || job->isFinished(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(job->isFinished()) << "the export ended before it could be cancelled";
        job->cancel();
        ASSERT_TRUE(runUntil([&] { return *ended; }, std::chrono::seconds(60)));
        EXPECT_FALSE(*gotClip);
        EXPECT_EQ(QDir(audioDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), before);
        EXPECT_EQ(readFile(temp), board);
    }
}
