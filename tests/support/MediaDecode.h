#pragma once
#include <QImage>
#include <QString>

#include <vector>

// Decoding with the ffmpeg command line, which shares no code with the engine: what tests
// use to check the pictures and sound our writers produced.
namespace testsupport {

// Every frame of the first video stream, in presentation order, as RGB32 images of the
// coded size. Empty when the file has no decodable video.
std::vector<QImage> ffmpegVideoFrames(const QString& path);

// One channel of the first audio stream as float samples at the stream's own rate
// (stored in *rate). Empty when the file has no decodable audio.
std::vector<float> ffmpegAudioChannel(const QString& path, int channel, int* rate);

// How many samples `sound` lags behind `reference` (negative: ahead), within maxLag: where
// the two agree best over the reference's first `span` samples.
int lagBehind(const std::vector<float>& sound, const std::vector<float>& reference, int maxLag, size_t span);
// What of `sound` from sample `from` to `to` differs from `reference` from `refFrom` on (as
// much of it), as a share of the reference's energy there, once `sound` is scaled to fit it
// best: 0 for the same waveform at any level, 1 or more for one that is not there.
double mismatch(const std::vector<float>& sound, size_t from, size_t to, const std::vector<float>& reference,
                size_t refFrom);

} // namespace testsupport
