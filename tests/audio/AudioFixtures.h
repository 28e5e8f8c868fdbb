#pragma once
#include <QString>
#include <QStringList>
#include <vector>

// Media made at test time for the audio tests, and levels read back through ffmpeg.
namespace audiofix {

// A 440 Hz tone whose amplitude steps up every second: second k has amplitude
// kStep * (k + 1 + first), so the order of seconds after an edit can be read back from the
// levels. Encoded with `codec` (aac, libmp3lame, pcm_s16le) into path; empty on failure.
constexpr double kStep = 0.04;
QString steppedTone(const QString& path, double seconds, int first = 0, const QString& codec = "aac",
                    int rate = 44100, int channels = 2);

// A rising sweep from `fromHz` (no stretch of it repeats, so where a piece of it came from
// shows to the sample) whose level steps at each of `changes` seconds: levels[0] before the
// first change, levels[k] after the k-th. Both channels alike; 44.1 kHz 16-bit WAV.
QString levelledSweep(const QString& path, double seconds, const std::vector<double>& changes,
                      const std::vector<double>& levels, double fromHz = 200);

// A 16-bit WAV written sample by sample: `frames` frames of `channels`, each channel given
// a constant magnitude (alternating in sign every sample) per segment of frames.
struct Segment {
    int frames;
    std::vector<int> magnitude;   // one per channel
};
QString pcmWav(const QString& path, int rate, int channels, const std::vector<Segment>& segments);

// A test-pattern video of the given length, with or without a stepped tone.
QString video(const QString& path, double seconds, bool withAudio);

// Per-second step index of a file decoded by ffmpeg: for each whole
// second, the RMS of its middle half turned back into k of kStep * (k + 1); -1 for silence.
std::vector<int> secondSteps(const QString& path);
// The amplitude (RMS x sqrt 2) of the middle half of each whole second.
std::vector<double> secondAmplitudes(const QString& path);

// The amplitude (RMS x sqrt 2) of the first channel from `from` to `to` seconds, decoded by
// ffmpeg; -1 when the sound ends before `to`.
double amplitudeBetween(const QString& path, double from, double to);

// Seconds of the file's first audio stream as ffprobe reports them; -1 when none.
double probeAudioDuration(const QString& path);
QString probeAudioCodec(const QString& path);

} // namespace audiofix
