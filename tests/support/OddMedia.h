#pragma once
#include <QString>

#include <map>
#include <utility>
#include <vector>

// Valid but unusual media files, made with ffmpeg and Python (no code of ours), for the
// cases a user's files bring that generated test tones do not.
namespace testsupport {

// Two Opus streams of 2 s each (440 Hz, then 880 Hz) joined byte for byte into one chained
// Ogg file: 4 s of sound, while its first link's header tells of 2 s.
QString chainedOpus(const QString& path);
// A file as ffmpeg writes it into a pipe (`-f <muxer> -`): a Matroska or WebM one then
// states no length and has no index, and its sizes are unknown (as a web page's recorder
// or a live capture writes it). `args` are the inputs and codecs.
QString writtenAsStream(const QString& path, const QStringList& args, const QString& muxer);
// Each stream's length by ffprobe's reading of every packet: from its first time stamp to
// its last plus that packet's duration, in seconds, by stream index.
std::map<int, double> streamLengthsByPackets(const QString& path);
// ffmpeg's decoded length of a file's first audio stream, in seconds (-1 on failure).
double ffmpegDecodedSeconds(const QString& path);

// One link of a chained Ogg file: a 440 Hz tone of its own amplitude (with a little noise),
// so that each link can be told apart in what is decoded.
struct OggLink {
    QString codec;   // "libvorbis" or "libopus"
    int rate = 48000;
    int channels = 1;
    double seconds = 1;
    double amplitude = 0.1;
    // The part of the link's bytes the file keeps: below 1, the link is cut off there (a
    // recording that stopped), and the next link follows what is left.
    double keep = 1;
    // The link's pages carry the serial number of the link before, as `cat` of two encodes
    // made with fixed serial numbers joins them.
    bool serialOfLinkBefore = false;
};
struct OggChain {
    QString path;
    // Each link as ffmpeg decodes its bytes in the file on their own: what the chain holds.
    std::vector<double> seconds;
    double total() const;
    // Where each link lies in the whole chain's sound, in seconds.
    std::pair<double, double> span(size_t link) const;
};
// A chained Ogg file: the links encoded one by one with ffmpeg and joined byte for byte,
// as `cat` joins them (a link that repeats is one encode whose copies get serial numbers
// of their own, as separate encodes have, unless a link asks for the one before's). With
// `keepOfLast` below 1 the file stops inside its last link, after that part of the link's
// bytes (a recording that was cut off).
OggChain oggChain(const QString& path, const std::vector<OggLink>& links, double keepOfLast = 1);
// The amplitude (RMS x sqrt 2) of the first channel from `from` to `to` seconds, as ffmpeg
// decodes the file's first audio stream; -1 where the sound ends before `to`.
std::vector<double> ffmpegAmplitudes(const QString& path, const std::vector<std::pair<double, double>>& windows);

// A copy of the Ogg file `src` at `path` with one page of one link (both counted from 0)
// damaged: its header claiming the largest size a page can have (its checksum then wrong,
// as a page a write tore is), written twice in a row, left out (what the damaged file
// holds intact, for ffmpeg to tell how long that is), or after a run of 1 MiB of zeros
// (a hole the file system keeps), or torn in its middle by such a run.
enum class OggDamage { ClaimsTheLargestSize, WrittenTwice, LeftOut, ZerosBefore, ZerosInside };
QString damagedOgg(const QString& src, const QString& path, int link, int page, OggDamage damage);

// Theora pictures of one colour with a Vorbis tone, `seconds` long at 25 frames a second:
// one link of a chained Ogg movie.
struct TheoraLink {
    int width = 160;
    int height = 120;
    QString colour;
    double seconds = 2;
};
// The links encoded one by one with ffmpeg and joined byte for byte.
QString theoraChain(const QString& path, const std::vector<TheoraLink>& links);

// The files joined one after another with a run of `zeros` zero bytes between each two,
// kept by the file system as a hole (the room a download took before its bytes came).
QString withZeroRuns(const QString& path, const QStringList& parts, qint64 zeros);

// An MP4 with an H.264 track of 64x48 whose index lists no sample (its sample tables are
// emptied) beside `seconds` of AAC sound.
QString mp4WithEmptyVideoTrack(const QString& path, double seconds);

// An MP4 of `seconds` of a 160x120 test picture at 25 fps and AAC sound whose video edit
// list starts 10 s into a track that lasts `seconds`: past its last picture. With `onlyEmpty`
// its one edit is an empty one instead (a pause as long as the track, showing no picture).
QString mp4WithVideoEditPastItsEnd(const QString& path, double seconds, bool onlyEmpty = false);

// Files whose lime picture ends before their tone, as other programs write them: a song
// with one still picture (`ffmpeg -i cover.png -i song.m4a song.mp4`), slides that stop a
// second into two seconds of talk (in MP4, and in a WebM that states its length), and a
// take whose sound runs a frame past its picture.
struct PictureEndsFirst {
    QString path;
    double pictureEnd = 0;   // where ffprobe says the picture ends and the sound does, in seconds
    double soundEnd = 0;
};
std::vector<PictureEndsFirst> picturesEndingFirst(const QString& dir);

// A copy of the MP4 `whole` (its index before its media, as `-movflags +faststart` writes
// it) that stops after `keep` of its media data: a copy cut short, as by a disk pulled out.
QString cutShortMp4(const QString& whole, const QString& path, double keep);

// A file whose sound stops long before its picture (a live capture whose microphone was
// unplugged): a second of a 440 Hz tone beside a picture that goes on for at least `after`
// bytes past the sound's last packet. Its kind follows `path`'s suffix: written as a stream,
// "mkv" (Matroska, stating no length), "flv", "ts" (MPEG transport stream), "mpg" (program
// stream) and "ogv" (Ogg); written as a file, "wmv" (ASF) and "nut".
QString soundStopsEarly(const QString& path, qint64 after);
// A Matroska file written whole (with its length and cues) whose sound track holds no packet
// at all (a microphone that gave nothing), beside a picture (raw 1920x1080, 5 fps) of at
// least `bytes`.
QString soundTrackEmpty(const QString& path, qint64 bytes);

// A WAV file whose header declares 0 channels, followed by a second of PCM bytes.
QString wavWithNoChannels(const QString& path);

} // namespace testsupport
