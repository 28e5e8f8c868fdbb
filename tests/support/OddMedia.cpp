/*
 * Builds unusual media files for tests with ffmpeg, ffprobe and short Python scripts: chained Ogg
 * streams, Ogg files with one page damaged, MP4s cut short or with a patched video track, files
 * whose sound ends long before their last byte, and a WAV with no channels. Most builders encode
 * small sources into a directory from makeTempDir, then join or patch their bytes. They report
 * failures through gtest EXPECT checks but still return the path, so the test carries on and fails
 * at its own checks. Measuring helpers read back packet spans, decoded durations and levels, and
 * oggChain uses them to record each link's length.
 */
#include "tests/support/OddMedia.h"

#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace testsupport {

// Each 2-second Opus tone is encoded as its own file and the files are concatenated byte for byte,
// so the result is a chain of two links.
QString chainedOpus(const QString& path)
{
    const QString dir = makeTempDir("links");
    QByteArray joined;
    for (const char* f : {"440", "880"}) {
        const QString link = dir + "/" + f + ".opus";
        const auto r = ffmpeg({"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=2").arg(f), "-c:a", "libopus", link});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        joined += readFile(link);
    }
    return writeFile(path, joined);
}

QString writtenAsStream(const QString& path, const QStringList& args, const QString& muxer)
{
    // Its standard output goes to the file: ffmpeg writes into a pipe all the same.
    QProcess p;
    // A pipe cannot be seeked, so the muxer cannot go back to fill in sizes or an index and lays
    // the file out as it would for a live stream.
    p.setStandardOutputFile(path);
    p.start("ffmpeg", QStringList{"-nostdin", "-v", "error"} + args + QStringList{"-f", muxer, "-"});
    // Allows 10 s to start and 600 s to finish; a non-zero exit counts as failure.
    const bool ok = p.waitForStarted(10000) && p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit
                    && p.exitCode() == 0;
    EXPECT_TRUE(ok && QFileInfo(path).size() > 0) << p.readAllStandardError().toStdString();
    return path;
}

std::map<int, double> streamLengthsByPackets(const QString& path)
{
    const ProcessResult r = run(QStringLiteral("ffprobe"),
                                {"-v", "error", "-show_entries", "packet=stream_index,pts_time,duration_time", "-of",
                                 "csv=p=0", path});
    // For each stream index, the earliest pts and the latest pts plus duration seen. Packets
    // without a pts are skipped, and a missing duration counts as 0. E.g. packets at 0.00 and 0.04
    // lasting 0.04 each give 0.08.
    std::map<int, std::pair<double, double>> spans;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 3 || f[1] == "N/A")
            continue;
        const double pts = f[1].toDouble();
        const double end = pts + (f[2] == "N/A" ? 0.0 : f[2].toDouble());
        // The first packet of a stream is inserted as its own span; the next line then widens that
        // span for later packets and changes nothing on the first.
        auto [it, fresh] = spans.try_emplace(f[0].toInt(), pts, end);
        it->second = {std::min(it->second.first, pts), std::max(it->second.second, end)};
    }
    std::map<int, double> lengths;
    for (const auto& [index, span] : spans)
        lengths[index] = span.second - span.first;
    return lengths;
}

double ffmpegDecodedSeconds(const QString& path)
{
    // Every sample decoded, counted as mono 48 kHz 16-bit PCM.
    const auto r = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                                  "-f", "s16le", "-"});
    // Two bytes per mono sample at 48000 a second; e.g. 192000 bytes give 2.0 s. The result is -1
    // when decoding fails.
    return r.ok() ? double(r.out.size()) / 2 / 48000 : -1;
}

double OggChain::total() const { return std::accumulate(seconds.begin(), seconds.end(), 0.0); }

std::pair<double, double> OggChain::span(size_t link) const
{
    // A link starts where the links before it end; e.g. seconds {2, 3} make span(1) {2, 5}.
    const double start = std::accumulate(seconds.begin(), seconds.begin() + qsizetype(link), 0.0);
    return {start, start + seconds.at(link)};
}

OggChain oggChain(const QString& path, const std::vector<OggLink>& links, double keepOfLast)
{
    const QString dir = makeTempDir("links");
    QDir().mkpath(QFileInfo(path).path());
    // Keyed by every parameter that shapes the encoded bytes, so repeated links share one file;
    // the key is also its file name.
    std::map<QString, QString> encoded;   // one encode per kind of link
    QStringList files;
    for (const OggLink& l : links) {
        const QString key = QString("%1-%2-%3-%4-%5").arg(l.codec).arg(l.rate).arg(l.channels).arg(l.seconds).arg(l.amplitude);
        if (!encoded.count(key)) {
            const QString file = dir + "/" + key + ".ogg";
            // A little noise makes pages of the size real sound makes.
            const QString tone = QString("%1*(sin(2*PI*440*t)+0.2*(2*random(0)-1))").arg(l.amplitude);
            const auto r = ffmpeg({"-f", "lavfi", "-i",
                                   QString("aevalsrc=%1:s=%2:d=%3").arg(QStringList(l.channels, tone).join('|')).arg(l.rate).arg(l.seconds),
                                   "-c:a", l.codec, file});
            EXPECT_TRUE(r.ok()) << r.err.toStdString();
            encoded[key] = file;
        }
        // Comparing addresses caps only the final element with keepOfLast, even when an earlier
        // link has the same values.
        const double keep = &l == &links.back() ? std::min(l.keep, keepOfLast) : l.keep;
        // Passed as keep:reuse:file; the script splits on the first two colons only, so a path
        // that contains colons stays whole.
        files << QString("%1:%2:%3").arg(keep).arg(l.serialOfLinkBefore ? 1 : 0).arg(encoded[key]);
    }
    // Joined as they are; a serial number seen before is replaced, or one of the link
    // before put in where asked (each page's checksum made again), and links are cut where
    // asked. Prints each link's size.
    const auto r = python(R"(
import struct, sys
table = []
for n in range(256):
    c = n << 24
    for _ in range(8):
        c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF
    table.append(c)
def crc(page):
    c = 0
    for b in page:
        c = ((c << 8) & 0xFFFFFFFF) ^ table[(c >> 24) ^ b]
    return c
out, links = sys.argv[1], [a.split(':', 2) for a in sys.argv[2:]]
used, joined, sizes, before = set(), bytearray(), [], None
for i, (keep, reuse, name) in enumerate(links):
    keep, reuse = float(keep), reuse == '1'
    data = bytearray(open(name, 'rb').read())
    at, fresh = 0, {}
    while at + 27 <= len(data):
        assert data[at:at + 4] == b'OggS'
        length = 27 + data[at + 26] + sum(data[at + 27:at + 27 + data[at + 26]])
        serial = struct.unpack_from('<I', data, at + 14)[0]
        if serial not in fresh:
            fresh[serial] = before if reuse and before is not None else serial if serial not in used else max(used | set(fresh.values())) + 1
        if fresh[serial] != serial:
            struct.pack_into('<II', data, at + 14, fresh[serial], struct.unpack_from('<I', data, at + 18)[0])
            struct.pack_into('<I', data, at + 22, 0)
            struct.pack_into('<I', data, at + 22, crc(data[at:at + length]))
        at += length
    used |= set(fresh.values())
    before = list(fresh.values())[0]
    if keep < 1:
        data = data[:int(len(data) * keep)]
    joined += data
    sizes.append(len(data))
open(out, 'wb').write(joined)
print(' '.join(map(str, sizes)))
)",
                          QStringList{path} + files);
    // In the script, a serial number used by an earlier link becomes one more than the largest
    // used so far, and a reusing link takes the first serial of the link before. The checksum
    // field is zeroed before it is recomputed, since the checksum covers the whole page. A cut
    // link keeps int(size*keep) bytes. The printed sizes are those after cutting.
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    OggChain chain{path, {}};
    // What each link's bytes hold, decoded by ffmpeg one link at a time.
    const QByteArray whole = readFile(path);
    std::map<QString, double> decoded;
    qsizetype at = 0;
    // One size per link, in order, so sizes[i] pairs with files[i] and `at` walks the joined file.
    const QStringList sizes = QString::fromLatin1(r.out).split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const qsizetype size = sizes[i].toLongLong();
        // The bytes of a link on their own are decoded alike whatever its serial numbers.
        const QString encode = files[i].section(':', 2);
        // A link is cut when its keep share is below 1. Its length is cached under its own piece,
        // never under the encode, so no other link reuses it.
        const bool cut = files[i].section(':', 0, 0).toDouble() < 1;
        // A whole link decodes like any other whole link from the same encode, so the earlier
        // measurement is reused rather than decoded again.
        if (!cut && decoded.count(encode)) {
            chain.seconds.push_back(decoded[encode]);
        } else {
            const QString piece = writeFile(dir + QString("/piece%1.ogg").arg(i), whole.mid(at, size));
            // A link cut before its first whole page of sound is one ffmpeg cannot open: it holds nothing.
            const double seconds = ffmpegDecodedSeconds(piece);
            // ffmpegDecodedSeconds gives -1 on failure: a cut link records 0 then, while a whole
            // link keeps -1.
            chain.seconds.push_back(decoded[cut ? piece : encode] = cut ? std::max(0.0, seconds) : seconds);
        }
        at += size;
    }
    return chain;
}

std::vector<double> ffmpegAmplitudes(const QString& path, const std::vector<std::pair<double, double>>& windows)
{
    int rate = 0;
    const std::vector<float> samples = ffmpegAudioChannel(path, 0, &rate);
    std::vector<double> out;
    for (const auto& [from, to] : windows) {
        // Windows are in seconds and the start is clamped at 0; e.g. at 48000 Hz, (0.5, 1.0)
        // covers samples 24000 to 48000.
        const auto a = size_t(std::max(0.0, from) * rate), b = size_t(to * rate);
        // -1 marks a window past the decoded end, an empty window, or a file with no audio.
        if (rate <= 0 || b > samples.size() || b <= a) {
            out.push_back(-1);
            continue;
        }
        double sum = 0;
        for (size_t i = a; i < b; ++i)
            sum += double(samples[i]) * samples[i];
        // RMS times √2 is the peak of a sine; e.g. a tone of amplitude 0.5 has an RMS of about
        // 0.354, which gives back 0.5.
        out.push_back(std::sqrt(sum / double(b - a)) * std::sqrt(2.0));
    }
    return out;
}

QString damagedOgg(const QString& src, const QString& path, int link, int page, OggDamage damage)
{
    QDir().mkpath(QFileInfo(path).path());
    // Any value other than the four named ones maps to "out", which removes the page.
    const char* how = damage == OggDamage::ClaimsTheLargestSize ? "large"
        : damage == OggDamage::WrittenTwice                      ? "twice"
        : damage == OggDamage::ZerosBefore                       ? "zeros"
        : damage == OggDamage::ZerosInside                       ? "inside"
                                                                 : "out";
    const auto r = python(R"(
import sys
data = open(sys.argv[1], 'rb').read()
link, page, how = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
at, pages, links, before_data = 0, [], -1, True
while at + 27 <= len(data):
    assert data[at:at + 4] == b'OggS'
    length = 27 + data[at + 26] + sum(data[at + 27:at + 27 + data[at + 26]])
    if data[at + 5] & 2:
        if not before_data or links < 0:
            links, n = links + 1, 0
        before_data = True
    else:
        before_data = False
    pages.append((links, n, at, length))
    n += 1
    at += length
at, length = next((a, l) for k, i, a, l in pages if k == link and i == page)
if how == 'large':
    out = data[:at + 26] + bytes([255] * 256) + data[at + 27 + 255:]
elif how == 'twice':
    out = data[:at + length] + data[at:at + length] + data[at + length:]
elif how in ('zeros', 'inside'):
    cut = at if how == 'zeros' else at + length // 2
    f = open(sys.argv[2], 'wb')
    f.write(data[:cut])
    f.seek(cut + (1 << 20))
    f.write(data[cut:])
    sys.exit(0)
else:
    out = data[:at] + data[at + length:]
open(sys.argv[2], 'wb').write(out)
)",
                          {src, path, QString::number(link), QString::number(page), how});
    // The script groups pages into links. A page flagged as beginning a stream starts a new link
    // only at the first page or after a data page, so the header pages of several multiplexed
    // streams stay in one link. Pages are counted from 0 within each link. "large" overwrites the
    // segment count and the next 255 bytes with 255s. "twice" repeats the page right after itself.
    // "zeros" and "inside" leave a 1 MiB zero gap before the page or at its middle. A link and
    // page that do not exist make the script fail.
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString theoraChain(const QString& path, const std::vector<TheoraLink>& links)
{
    const QString dir = makeTempDir("theora");
    QByteArray joined;
    for (size_t i = 0; i < links.size(); ++i) {
        const TheoraLink& l = links[i];
        const QString link = dir + QString("/%1.ogg").arg(i);
        const QString d = QString::number(l.seconds);
        // Each link has a solid-colour picture at 25 fps beside a sine tone, both lasting
        // l.seconds, in Theora and Vorbis. The links are concatenated as they are.
        const auto r = ffmpeg({"-f", "lavfi", "-i", QString("color=c=%1:s=%2x%3:r=25:d=%4").arg(l.colour).arg(l.width).arg(l.height).arg(d),
                               "-f", "lavfi", "-i", "sine=d=" + d, "-c:v", "libtheora", "-c:a", "libvorbis", link});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        joined += readFile(link);
    }
    QDir().mkpath(QFileInfo(path).path());
    return writeFile(path, joined);
}

QString withZeroRuns(const QString& path, const QStringList& parts, qint64 zeros)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    for (const QString& part : parts) {
        // Every part except the first is preceded by a gap of `zeros` bytes; seeking past the end
        // and then writing leaves that gap zero-filled.
        if (&part != &parts.front() && !out.seek(out.pos() + zeros))
            return {};
        // An empty string returned, here or on a failed open or seek, tells the caller the file is
        // not complete.
        if (out.write(readFile(part)) < 0)
            return {};
    }
    return path;
}

std::vector<PictureEndsFirst> picturesEndingFirst(const QString& dir)
{
    const QString cover = dir + "/cover.png", song = dir + "/song.m4a";
    auto r = ffmpeg({"-f", "lavfi", "-i", "color=lime:s=160x120", "-frames:v", "1", cover});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    r = ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", song});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // One second of pictures beside two seconds of tone, shared by the two slide files.
    const QStringList slides{"-f", "lavfi", "-i", "color=lime:s=160x120:r=25:d=1", "-f", "lavfi", "-i", "sine=d=2"};
    const struct {
        const char* name;
        QStringList args;
    } made[] = {
        {"still.mp4", {"-i", cover, "-i", song}},
        {"slides.mp4", slides + QStringList{"-c:v", "libx264", "-c:a", "aac"}},
        {"slides.webm", slides + QStringList{"-c:v", "libvpx", "-c:a", "libopus"}},
        {"take.mp4", {"-f", "lavfi", "-i", "color=lime:s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2.04", "-c:v",
                      "libx264", "-c:a", "aac"}},
    };
    std::vector<PictureEndsFirst> files;
    for (const auto& m : made) {
        const QString path = dir + "/" + m.name;
        r = ffmpeg(m.args + QStringList{path});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        const std::map<int, double> lengths = streamLengthsByPackets(path);
        // Stream 0 is taken as the pictures and stream 1 as the sound, the order of the inputs; a
        // file without exactly two streams fails and is left out.
        EXPECT_EQ(lengths.size(), 2u) << m.name;
        if (lengths.size() == 2)
            files.push_back({path, lengths.at(0), lengths.at(1)});
    }
    return files;
}

QString cutShortMp4(const QString& whole, const QString& path, double keep)
{
    const auto r = python(R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while data[at + 4:at + 8] != b'mdat':
    at += struct.unpack('>I', data[at:at + 4])[0]
size = struct.unpack('>I', data[at:at + 4])[0]
open(sys.argv[2], 'wb').write(data[:at + 8 + int((size - 8) * float(sys.argv[3]))])
)",
                          {whole, path, QString::number(keep)});
    // The script follows top-level box sizes to the mdat box and keeps everything before it plus
    // the `keep` share of its payload; e.g. a 1000008-byte mdat with keep 0.5 keeps 500000 payload
    // bytes. Anything after the cut, including boxes after mdat, is dropped.
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

namespace {

// ffmpeg's inputs and codecs for a picture of many bytes, quickly made and read (raw
// 1920x1080 pictures, 3 MiB each at 5 a second) that lasts past `bytes`, beside a second of
// a 440 Hz Opus tone.
QStringList rawPictureBesideTone(qint64 bytes)
{
    constexpr qint64 kPicture = 1920 * 1080 * 3 / 2;
    // kPicture is one 1920x1080 yuv420p picture, 3110400 bytes. E.g. 100,000,000 bytes / (5 ×
    // 3110400) = 6 (integer division), giving 8 s.
    const qint64 seconds = 2 + bytes / (5 * kPicture);
    return {"-f", "lavfi", "-i", QString("color=gray:s=1920x1080:r=5:d=%1").arg(seconds), "-f", "lavfi", "-i",
            "sine=f=440:d=1", "-c:v", "rawvideo", "-allow_raw_vfw", "1", "-c:a", "libopus"};
}

} // namespace

QString soundStopsEarly(const QString& path, qint64 after)
{
    // A second of pictures, encoded once and copied over and over after it: many bytes,
    // quickly made, and quickly imported and played (they show one picture). H.264 pictures
    // of one colour padded with filler to 30 KB each (a demuxer may seek past a much larger
    // one it is not asked for), or one noise picture over and over, each a key frame of
    // about 500 KB, where the kind of file has every byte read however large.
    const QStringList padded{"-f", "lavfi", "-i", "color=gray:s=160x120:r=25", "-c:v", "libx264", "-x264-params",
                             "nal-hrd=cbr:force-cfr=1", "-b:v", "6M", "-minrate", "6M", "-maxrate", "6M", "-bufsize", "200k"};
    const QStringList noise{"-f", "rawvideo", "-video_size", "640x480", "-pix_fmt", "yuv420p", "-framerate", "25", "-i",
                            "/dev/urandom", "-vf", "loop=loop=-1:size=1", "-g", "1"};
    struct Kind {
        const char *suffix, *muxer;
        QStringList picture, sound;
        bool asStream = true;   // as a live capture writes it; else as a file, its index at its end
        QStringList muxerOptions = {};
    };
    const Kind kinds[] = {
        {"mkv", "matroska", noise + QStringList{"-c:v", "rawvideo"}, {"-c:a", "libopus"}, true, {"-allow_raw_vfw", "1"}},
        {"flv", "flv", padded, {"-c:a", "aac"}},
        {"ts", "mpegts", padded, {"-c:a", "mp2"}},
        {"mpg", "mpeg", noise + QStringList{"-c:v", "mpeg2video", "-q:v", "2"}, {"-c:a", "mp2"}},
        {"ogv", "ogg", noise + QStringList{"-c:v", "libtheora", "-q:v", "10"}, {"-c:a", "libopus"}},
        {"wmv", "asf", noise + QStringList{"-c:v", "wmv2", "-q:v", "2"}, {"-c:a", "wmav2"}, false},
        {"nut", "nut", padded, {"-c:a", "aac"}, false},
    };
    const QString suffix = QFileInfo(path).suffix();
    // An unknown suffix fails the test and returns the path with nothing written.
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return suffix == k.suffix; });
    if (kind == std::end(kinds)) {
        ADD_FAILURE() << "no such kind of file: " << suffix.toStdString();
        return path;
    }
    const QString second = makeTempDir("pictures") + "/second.nut";
    // Twenty-five pictures, one second at 25 a second, are encoded once to be copied in a loop.
    const auto r = ffmpeg(kind->picture + QStringList{"-frames:v", "25", second});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // Enough loops that the pictures run past `after` bytes; e.g. 50,000,000 / 750,000 is 66, so
    // 67 loops. The max guards against a zero-sized file.
    const qint64 loops = 1 + after / std::max<qint64>(1, QFileInfo(second).size());
    // The muxer waits for every stream's next packet, so the sound's packets lie among the
    // pictures of their time.
    const QStringList args = QStringList{"-stream_loop", QString::number(loops), "-i", second, "-f", "lavfi", "-i",
                                         "sine=f=440:d=1", "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                                         "-max_interleave_delta", "0"}
                             + kind->sound + kind->muxerOptions;
    // Kinds marked as a stream go through a pipe; the others are written to the file itself, so
    // the muxer can seek back and write its index at the end.
    if (kind->asStream) {
        writtenAsStream(path, args, kind->muxer);
    } else {
        const auto made = ffmpeg(args + QStringList{"-f", kind->muxer, path});
        EXPECT_TRUE(made.ok()) << made.err.toStdString();
    }
    const ProcessResult p = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries",
                                                            "packet=pos", "-of", "csv=p=0", path});
    const QList<QByteArray> positions = p.out.trimmed().split('\n');
    // ffprobe lists each sound packet's byte position. The bytes after the last one must number at
    // least `after`.
    EXPECT_GE(QFileInfo(path).size() - positions.last().toLongLong(), after) << "the fixture's sound ends too late";
    return path;
}

QString soundTrackEmpty(const QString& path, qint64 bytes)
{
    // Zero audio frames leave a sound stream with no packets beside raw pictures that run past
    // `bytes`.
    const ProcessResult r = ffmpeg(rawPictureBesideTone(bytes) + QStringList{"-frames:a", "0", path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString mp4WithEmptyVideoTrack(const QString& path, double seconds)
{
    const QString source = makeTempDir("whole") + "/whole.mp4";
    const QString d = QString::number(seconds);
    auto r = ffmpeg({"-f", "lavfi", "-i", "sine=duration=" + d, "-f", "lavfi", "-i", "color=s=64x48:d=" + d, "-c:a",
                     "aac", "-c:v", "libx264", "-preset", "ultrafast", "-shortest", source});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // The video track's sample tables keep their boxes but list nothing.
    r = python(R"(
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def walk(lo, hi, handler=None):
    while lo + 8 <= hi:
        size, kind = struct.unpack('>I4s', data[lo:lo + 8])
        if kind == b'trak':
            at = data.find(b'hdlr', lo, lo + size)
            handler = bytes(data[at + 12:at + 16])
        if kind in (b'moov', b'trak', b'mdia', b'minf', b'stbl'):
            walk(lo + 8, lo + size, handler)
        elif handler == b'vide' and kind in (b'stts', b'stsc', b'stco', b'co64', b'stss', b'ctts', b'sdtp'):
            data[lo + 12:lo + 16] = bytes(4)
        elif handler == b'vide' and kind == b'stsz':
            data[lo + 12:lo + 20] = bytes(8)
        lo += size
walk(0, len(data))
open(sys.argv[2], 'wb').write(data)
)",
               {source, path});
    // In the video track only, the script zeroes the entry counts of stts, stsc, stco, co64, stss
    // and ctts (the four bytes after version and flags). In stsz it zeroes the sample size and
    // count. Container boxes are walked recursively, and each trak's hdlr tells which track is
    // video.
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString mp4WithVideoEditPastItsEnd(const QString& path, double seconds, bool onlyEmpty)
{
    QDir().mkpath(QFileInfo(path).path());
    const QString source = makeTempDir("edit") + "/whole.mp4";
    const QString d = QString::number(seconds);
    auto r = ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=" + d, "-f", "lavfi", "-i", "sine=duration=" + d,
                     "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", source});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // The video track's one edit starts at 10 s of its media (in its own timescale), or is empty.
    r = python(R"(
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def walk(lo, hi, track):
    while lo + 8 <= hi:
        size, kind = struct.unpack('>I4s', data[lo:lo + 8])
        if kind == b'trak':
            at = data.find(b'hdlr', lo, lo + size)
            mdhd = data.find(b'mdhd', lo, lo + size)
            track = {'handler': bytes(data[at + 12:at + 16]), 'scale': struct.unpack('>I', data[mdhd + 16:mdhd + 20])[0]}
        if kind in (b'moov', b'trak', b'edts'):
            walk(lo + 8, lo + size, track)
        elif kind == b'elst' and track['handler'] == b'vide':
            assert data[lo + 8] == 0 and struct.unpack('>I', data[lo + 12:lo + 16])[0] == 1
            struct.pack_into('>i', data, lo + 20, -1 if sys.argv[3] == '1' else 10 * track['scale'])
            patched.append(lo)
        lo += size
patched = []
walk(0, len(data), None)
assert len(patched) == 1
open(sys.argv[2], 'wb').write(data)
)",
               {source, path, onlyEmpty ? "1" : "0"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString wavWithNoChannels(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    // A PCM format chunk declaring 0 channels at 44100 Hz, 16 bits and a block align of 2, over
    // one second's worth of zero bytes (88200).
    const auto r = python(R"(
import struct, sys
rate, data = 44100, bytes(44100 * 2)
fmt = struct.pack('<HHIIHH', 1, 0, rate, rate * 2, 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)",
                          {path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

} // namespace testsupport
