#pragma once
#include "platform/media/Time.h"

#include <QByteArray>
#include <QImage>

namespace media {

// One unit handed out by a reader output: a decoded video frame or a run of PCM frames.
struct SampleBuffer {
    Time presentationTime;
    Time duration;
    // Video: Format_RGB32 / ARGB32 memory order B, G, R, A (BGRA).
    QImage image;
    // Audio: interleaved samples (int16 or float, as the output was set up).
    QByteArray pcm;
    int frameCount = 0;    // sample frames in pcm
    int channels = 0;
    int sampleRate = 0;
    bool isFloat = false;

    bool isValid() const { return presentationTime.isValid(); }
    const int16_t* int16Data() const { return reinterpret_cast<const int16_t*>(pcm.constData()); }
    const float* floatData() const { return reinterpret_cast<const float*>(pcm.constData()); }
};

} // namespace media
