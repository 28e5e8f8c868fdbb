// Lays a GIF sticker over a stretch of a clip the way the sticker screen's export does
// (one pass, x264 preset fast at CRF 18, the sound copied) and exits when the movie is
// written.
//   gif_bench GIF IN OUT FROM TO CX CY SIDE DEGREES THREADS
// The sticker is SIDE x SIDE pixels centred on (CX, CY), turned by DEGREES clockwise;
// THREADS are the encoder's (0: automatic), as the command line's output -threads.
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "video-maker/GifOverlay.h"

#include <QCoreApplication>
#include <QFile>
#include <QTransform>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 11) {
        std::fprintf(stderr, "usage: gif_bench GIF IN OUT FROM TO CX CY SIDE DEGREES THREADS\n");
        return 2;
    }
    const QString gif = QString::fromLocal8Bit(argv[1]), in = QString::fromLocal8Bit(argv[2]),
                  out = QString::fromLocal8Bit(argv[3]);
    const double from = atof(argv[4]), to = atof(argv[5]), cx = atof(argv[6]), cy = atof(argv[7]),
                 side = atof(argv[8]), degrees = atof(argv[9]);
    fnd::Device::setScreenScale(1.0);
    GifOverlay::Placement placement;
    placement.bounds = QRectF(0, 0, side, side);
    placement.center = QPointF(cx, cy);
    placement.transform.rotate(degrees);
    GifOverlay::Options options;
    options.threads = atoi(argv[10]);
    QFile::remove(out);
    fnd::ErrorRef error;
    auto job = fnd::Job::create(QStringLiteral("frames"), [&](fnd::JobContext& ctx) {
        error = GifOverlay::render(gif, in, from, to, placement, out, options, ctx);
        return error;
    });
    // Run on this thread: nothing else needs the event loop.
    job->start([](std::function<void()> work) { work(); });
    if (error) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error->description));
        return 1;
    }
    return 0;
}
