#pragma once
#include <QString>

// Valid but unusual media files, made with ffmpeg and Python (no code of ours), for the
// cases a user's files bring that generated test tones do not.
namespace testsupport {

// Two Opus streams of 2 s each (440 Hz, then 880 Hz) joined byte for byte into one chained
// Ogg file: 4 s of sound, while its first link's header tells of 2 s.
QString chainedOpus(const QString& path);
// ffmpeg's decoded length of a file's first audio stream, in seconds (-1 on failure).
double ffmpegDecodedSeconds(const QString& path);

// An MP4 with an H.264 track of 64x48 whose index lists no sample (its sample tables are
// emptied) beside `seconds` of AAC sound.
QString mp4WithEmptyVideoTrack(const QString& path, double seconds);

// An MP4 of `seconds` of a 160x120 test picture at 25 fps and AAC sound whose video edit
// list starts 10 s into a track that lasts `seconds`: past its last picture.
QString mp4WithVideoEditPastItsEnd(const QString& path, double seconds);

// A WAV file whose header declares 0 channels, followed by a second of PCM bytes.
QString wavWithNoChannels(const QString& path);

} // namespace testsupport
