// Plays an item to its end in real time into a null surface (frames are decoded and
// timed, no pictures made) and the null sound sink, and prints what it cost.
//   player_bench file MOVIE
//   player_bench crossfade SECONDS CLIP...   (clips joined the way bench/composition does)
#include "bench/composition/CrossFade.h"
#include "platform/media/Player.h"

#include <QGuiApplication>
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
        std::fprintf(stderr, "usage: %s file MOVIE | %s crossfade SECONDS CLIP...\n", argv[0], argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    QGuiApplication app(argc, argv);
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
        item = PlayerItem::withURL(QString::fromLocal8Bit(argv[2]));
    }
    Player player(item);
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
        int64_t total = st.presentedFrames + st.lateFrames;
        std::printf("played %.3f s in %.3f s: %lld frames shown, %lld late (%.2f%%), max skew %.1f ms, cpu %.2f s\n",
                    player.duration().seconds(), wall, (long long)st.presentedFrames, (long long)st.lateFrames,
                    total ? 100.0 * double(st.lateFrames) / double(total) : 0.0, st.maxPresentationSkew * 1000,
                    cpuSeconds());
        app.quit();
    });
    app.exec();
    return rc;
}
