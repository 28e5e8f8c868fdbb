#pragma once
#include <QString>

// Media made once per test run with ffmpeg's generators (kept until the program ends).
namespace mediafixtures {

// 6 s stereo 44.1 kHz AAC: a 440 Hz tone whose amplitude is 0.1 * (second + 1).
QString toneSteps();
// 320x240 30 fps H.264 of a solid colour ("red", "blue", "lime") with a 440 Hz tone.
QString colourClip(const QString& colour, double seconds);
// 64x64 30 fps, 3 s, no sound; frame n has luma 16 + 2n (frame number readable from pixels).
QString numberedFrames();
// The same with one key frame only.
// In MP4 (an index of its key frames) or MPEG-TS (none): `container` is the extension.
QString numberedFramesOneKey(const QString& container = QStringLiteral("mp4"));
// numberedFrames() coded as runs of three B pictures between P pictures, the middle one
// referred to and the outer two not (three seconds, one key picture).
QString numberedFramesWithBPictures();
QString numberedFramesHevcWithBPictures();
// 3 s of numbered frames with B pictures and a key frame each second (decoded before it shows).
QString numberedFramesWithKeyEverySecond(bool hevc);   // the same in HEVC, in one temporal layer
// 64x64 30 fps, 1 s, no sound, with reordered (B) frames, its first frame at 0.1 s.
QString lateReorderedFrames();
// 320x240 testsrc, 2 s, tagged rotate=90 (a display matrix).
QString rotatedClip();
// 1280x720 testsrc, 2 s, with a tone.
QString wideClip();
// A 10-frame GIF (10 fps) and one whose delays are 0.02 s, and one with 2 s delays.
QString gif10();
QString gifFast();
QString gifBlink();   // 0.01 s delays
QString gifSlow();

// Frame count of the first video stream (ffprobe -count_frames), -1 on failure.
int probeFrameCount(const QString& path);
// ffprobe's stream entries ("codec_name" of each stream, in order).
QStringList probeCodecs(const QString& path);
// The display matrix rotation ffprobe reports for the first video stream (0 without).
double probeRotation(const QString& path);

} // namespace mediafixtures
