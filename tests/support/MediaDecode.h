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

} // namespace testsupport
