// The video maker's whole export, run through its screen as the "CREATE VIDEO" button
// does: the audio clips joined into one commentary, then the clips (cross-fades of 2 s)
// with that commentary exported at the highest quality and moved into Documents.
//   maker_bench OUT.mp4 MUSIC VOICE CLIP...
// Prints the time from the button to the message (what the user waits for; the program's
// own start-up, about 0.4 s of loading its libraries, is not part of a make).
#include "audio/AudioObject.h"
#include "platform/foundation/Container.h"
#include "platform/media/Asset.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "video-maker/ViewController.h"
#include "video-maker/VideoObject.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s OUT.mp4 MUSIC VOICE CLIP...\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The container of this run lives beside the output.
    const QString home = out + ".home";
    QDir(home).removeRecursively();
    qputenv("REELBOX_HOME", home.toLocal8Bit());
    QApplication app(argc, argv);
    fnd::ensureContainer();

    const auto appUp = std::chrono::steady_clock::now();
    ui::setAnimationsEnabled(false);
    auto* screen = new ViewController;
    auto window = std::make_unique<ui::Window>();
    window->setRootViewController(ui::NavigationController::initWithRootViewController(screen));
    window->makeKeyAndVisible();
    screen->view();   // loads the screen: panels, emptied caches
    for (int i = 4; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        auto asset = media::Asset::open(path);
        if (!asset || !asset->isReadable()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        // As imported: the whole clip, cross-fading into the next one.
        auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(path), float(asset->duration().seconds()));
        clip->setITransitionType(19);
        screen->videoView()->arrVideoList().push_back(clip);
    }
    for (int i : {2, 3}) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        auto asset = media::Asset::open(path);
        if (!asset || !asset->isReadable()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        screen->audioView()->arrAudioList().push_back(
            AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), float(asset->duration().seconds())));
    }

    const auto t0 = std::chrono::steady_clock::now();
    // When the indicator turns from joining the sound to making the video.
    double joined = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (joined == 0 && screen->progressHUD() && screen->progressHUD()->labelText() == "Create Video...")
            joined = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    watch.start(5);
    QObject::connect(screen, &ViewController::makeEnded, &app, [&] { app.quit(); });
    screen->makeVideo();
    app.exec();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const QString made = Utils::documentPath() + "/Export.mp4";
    if (!QFile::exists(made)) {
        std::fprintf(stderr, "the make failed\n");
        return 1;
    }
    QFile::remove(out);
    if (!QFile::rename(made, out)) {
        std::fprintf(stderr, "cannot move the result to %s\n", qPrintable(out));
        return 1;
    }
    std::printf("made in %.3f s (sound joined after %.3f s); start-up %.3f s, screen and clips %.3f s\n", secs, joined,
                std::chrono::duration<double>(appUp - start).count(), std::chrono::duration<double>(t0 - appUp).count());
    window.reset();
    QDir(home).removeRecursively();
    return 0;
}
