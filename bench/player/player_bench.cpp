// Plays an item to its end in real time into the null sound sink, and prints what it cost.
//   player_bench file MOVIE                   a null surface: frames decoded and timed, no pictures made
//   player_bench crossfade SECONDS CLIP...   (clips joined the way bench/composition does)
//   player_bench surface W H MOVIE           the painted surface filling a W x H window (logical
//                                            pixels; QT_SCALE_FACTOR sets the pixel ratio): the
//                                            pictures shown and the longest the picture stood still
#include "bench/composition/CrossFade.h"
#include "platform/media/Player.h"
#include "platform/ui/VideoSurface.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace media;

namespace {

PlayerItem crossFade(const std::vector<AssetRef>& clips, Time wish)
{
    const bench::CrossFade joined = bench::crossFade(clips, wish);
    return PlayerItem::withComposition(joined.comp, joined.vc);
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s file MOVIE | %s crossfade SECONDS CLIP... | %s surface W H MOVIE\n", argv[0],
                     argv[0], argv[0]);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))   // the run script may give an X display
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const bool surface = QByteArray(argv[1]) == "surface";
    if (surface && argc < 5) {
        std::fprintf(stderr, "usage: %s surface W H MOVIE\n", argv[0]);
        return 2;
    }
    PlayerItem item;
    if (QByteArray(argv[1]) == "crossfade") {
        std::vector<AssetRef> clips;
        for (int i = 3; i < argc; ++i) {
            clips.push_back(Asset::open(QString::fromLocal8Bit(argv[i])));
            if (!clips.back()->isReadable()) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
        }
        item = crossFade(clips, Time::fromSeconds(std::atof(argv[2]), 600));
    } else {
        item = PlayerItem::withURL(QString::fromLocal8Bit(argv[surface ? 4 : 2]));
    }
    Player player(item);
    // The surface in a window of its own, as the player screen lays it over the whole window.
    std::unique_ptr<ui::VideoSurface> view;
    if (surface) {
        view = std::make_unique<ui::VideoSurface>();
        view->resize(std::atoi(argv[2]), std::atoi(argv[3]));
        view->show();
        view->setPlayer(&player);
    }
    // The player's clock at each picture shown: the longest gap is the longest still.
    double lastShown = 0, longestStill = 0;
    player.setPresentationProbe([&](const Time&, const Time& clock) {
        longestStill = std::max(longestStill, clock.seconds() - lastShown);
        lastShown = clock.seconds();
    });
    int rc = 0;
    auto t0 = std::chrono::steady_clock::now();
    QObject::connect(&player, &Player::statusChanged, [&](Player::Status s) {
        if (s == Player::Status::ReadyToPlay) {
            t0 = std::chrono::steady_clock::now();
            player.play();
        } else if (s == Player::Status::Failed) {
            std::fprintf(stderr, "cannot play: %s\n", qPrintable(player.error()->description));
            rc = 1;
            app.quit();
        }
    });
    QObject::connect(&player, &Player::didPlayToEndTime, [&] {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto st = player.statistics();
        longestStill = std::max(longestStill, player.duration().seconds() - lastShown);
        if (surface) {
            const QSize box = view->pictureRequest().box;
            std::printf("shown %lld late %lld skipped %lld longest-still %.3f box %dx%d cpu %.2f\n",
                        (long long)st.presentedFrames, (long long)st.lateFrames, (long long)st.skippedFrames,
                        longestStill, box.width(), box.height(), cpuSeconds());
            app.quit();
            return;
        }
        // Late: not shown, whether made and dropped or skipped before it was made.
        const int64_t late = st.lateFrames + st.skippedFrames;
        const int64_t total = st.presentedFrames + late;
        std::printf("played %.3f s in %.3f s: %lld frames shown, %lld late (%.2f%%), max skew %.1f ms, cpu %.2f s\n",
                    player.duration().seconds(), wall, (long long)st.presentedFrames, (long long)late,
                    total ? 100.0 * double(late) / double(total) : 0.0, st.maxPresentationSkew * 1000,
                    cpuSeconds());
        app.quit();
    });
    app.exec();
    return rc;
}
