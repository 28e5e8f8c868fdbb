#include "video-maker/VideoUtils.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/ClipJob.h"
#include "shell/Utils.h"
#include "video-maker/GifOverlay.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace media;

namespace {

// A mark as a time for the engine. Marks are floats (1.3 is held as 1.2999999523), so
// they are rounded on a grain finer than any frame or sound sample could show; a mark
// before zero, or not a number, is zero.
Time markTime(float seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return Time::zero();
    return Time::fromSeconds(double(seconds), 90000);
}

// The marked range [start, end) as far as the file `length` long holds it: marks past the
// real end stop there. Empty when nothing of it lies in the file, or the marks are reversed.
TimeRange markedRange(float start, float end, const Time& length)
{
    const Time a = Time::minimum(markTime(start), length);
    const Time b = Time::minimum(markTime(end), length);
    return b > a ? TimeRange::fromTimeToTime(a, b) : TimeRange(a, Time::zero());
}

struct Selection {
    float start = 0;
    float end = 0;
};

Selection selectionOf(const VideoObject& v)
{
    switch (v.iSelectStyle()) {
    case 1:
        return {v.leftSelect(), v.rightSelect()};
    case 2:
        return {v.startSelect(), v.endSelect()};
    default:
        return {0, 0};
    }
}

QString fileTypeFor(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("mov"))
        return FileTypeQuickTimeMovie;
    if (ext == QLatin1String("m4v"))
        return FileTypeAppleM4V;
    return FileTypeMPEG4;
}

QString localPath(const QUrl& url)
{
    if (lib::PhotoLibrary::isAssetUrl(url)) {
        const lib::PhotoAsset a = lib::PhotoLibrary::assetForUrl(url);
        return a.filePath;
    }
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.toLocal8Bit().constData(), &sa) != 0 || ::stat(b.toLocal8Bit().constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The output path for a caller's name in Caches/Video, free for the writer (an old file of
// that name is removed), except that the operation's source is never removed: the output
// then takes a derived free name. Empty for a name that is not one safe component.
QString outputPathFor(const QString& name, const QString& source)
{
    const QString path = Utils::getTmpVideoFilePathFromName(name);
    if (path.isEmpty())
        return {};
    if (!source.isEmpty() && sameFile(source, path)) {
        const QString derived =
            Utils::getNewName_extension(QUrl::fromLocalFile(path), QFileInfo(name).suffix().isEmpty()
                                                                     ? QStringLiteral("mp4")
                                                                     : QFileInfo(name).suffix());
        return Utils::getExportTmpVideoFileUrl(derived).toLocalFile();
    }
    return Utils::getExportTmpVideoFileUrl(name).toLocalFile();
}

std::shared_ptr<ExportSession> sessionFor(const CompositionRef& composition, const QString& preset,
                                          const QString& output)
{
    auto session = ExportSession::create(composition, preset);
    if (!session)
        return nullptr;
    session->setOutputURL(output);
    session->setOutputFileType(fileTypeFor(output));
    return session;
}

// How the clips the maker holds are opened: they are files it wrote (imports, camera
// takes, earlier copies and cuts), so their header describes them.
AssetOptions clipOptions()
{
    AssetOptions options;
    options.preferPreciseDurationAndTiming = true;
    options.headerSuffices = true;
    return options;
}

// The size each picture of a strip on this screen is fitted into.
QSize screenStripBox()
{
    return VideoObject::stripFrameBox(float(fnd::Device::screenSize().width()), fnd::Device::screenScale());
}

// The strip's pictures are taken from the frames as they are encoded, so the finished
// file is not decoded again to draw it.
void collectStripStills(ExportSession& session) { session.setCollectsSecondStills(screenStripBox()); }

// The result's strip drawn with the pictures its export took.
void drawStrip(VideoObject& clip, const ExportSession& session)
{
    const ExportSession::SecondStills& stills = session.secondStills();
    VideoObject::KnownStills known;
    if (stills.maxSize == screenStripBox())   // else the screen changed meanwhile: decoded afresh
        known = [&stills](int64_t second) { return stills.at(second); };
    clip.makeImageVideoThumbWithBlock([&clip](const QImage& image) { clip.setImgVideoThumb(image); }, known);
}

// The record of an export's result with its strip drawn.
VideoObjectRef makeResult(const ExportSession& session, float duration)
{
    VideoObjectRef clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(session.outputURL()), duration);
    drawStrip(*clip, session);
    return clip;
}

std::mutex& namesMutex()
{
    static std::mutex m;
    return m;
}

std::set<QString>& issuedNames()
{
    static std::set<QString> names;
    return names;
}

} // namespace

Time VideoUtils::frameDurationFor(float fps)
{
    if (!(fps > 0))
        return Time(1, 30);
    const double r = std::round(double(fps) * 1001.0 / 1000.0);
    if (std::fabs(std::round(fps) - fps) < 0.001)
        return Time(1, int32_t(std::round(fps)));
    if (std::fabs(r * 1000.0 / 1001.0 - fps) < 0.01)
        return Time(1001, int32_t(r * 1000));
    return Time::fromSeconds(1.0 / fps, 90000);
}

VideoUtils::Crop VideoUtils::cropFor(const QSizeF& natural, double a, double b, double c, double d)
{
    Crop k;
    const double w = natural.width(), h = natural.height();
    // Down to a multiple of 16; a side shorter than that keeps its even part, so a tiny
    // movie still has a picture.
    auto round16 = [](double v) {
        const int64_t n = int64_t(v);
        return double(n >= 16 ? n / 16 * 16 : std::max<int64_t>(2, n / 2 * 2));
    };
    if (a == 1 && b == 0 && c == 0 && d == 1) {
        k.width = round16(w), k.height = round16(h), k.angle = 0;
    } else if (a == -1 && b == 0 && c == 0 && d == -1) {
        k.width = round16(w), k.height = round16(h), k.angle = M_PI;
    } else if (a == 0 && b == -1 && c == 1 && d == 0) {
        k.width = round16(h), k.height = round16(w), k.angle = -M_PI / 2;
    } else if (a == 0 && b == 1 && c == -1 && d == 0) {
        k.width = round16(h), k.height = round16(w), k.angle = M_PI / 2;
    } else {
        return k;
    }
    k.valid = true;
    k.side = std::min(k.width, k.height);
    k.dx = (k.width - k.side) * 0.5;
    k.dy = (k.height - k.side) * 0.5;
    if (a == 1) {
        k.tx = -k.dx, k.ty = -k.dy;
    } else if (a == -1) {
        k.tx = k.width - k.dx, k.ty = k.height - k.dy;
    } else if (b == -1) {
        k.tx = -k.dx, k.ty = k.height - k.dy;
    } else {
        k.tx = k.width - k.dx, k.ty = -k.dy;
    }
    return k;
}

std::shared_ptr<ExportSession> VideoUtils::importVideoFromLibrary_fileName(const QUrl& source, const QString& fileName)
{
    const QString src = localPath(source);
    const QString output = outputPathFor(fileName, src);
    if (output.isEmpty())
        return nullptr;
    AssetOptions options;
    options.preferPreciseDurationAndTiming = true;
    auto asset = Asset::open(src, options);
    auto composition = Composition::fromAsset(asset);
    auto vc = VideoComposition::create();
    CompositionTrack* videoTrack = nullptr;
    for (CompositionTrack* t : composition->tracks(MediaType::Video)) {
        videoTrack = t;
        break;
    }
    const AssetTrack track = asset->firstTrack(MediaType::Video);
    Crop crop;
    if (!track.isNull()) {
        const AffineTransform p = track.preferredTransform();
        crop = cropFor(track.naturalSize(), p.a, p.b, p.c, p.d);
    }
    fnd::log(QString::asprintf("VIDEO INPUT SIZE: %f - %f", crop.width, crop.height));
    const TimeRange whole(Time::zero(), asset->duration());
    VideoCompositionInstruction ins(whole);
    if (videoTrack) {
        VideoCompositionLayerInstruction layer(videoTrack->trackID());
        layer.setTransform(AffineTransform::rotation(crop.angle).concat(AffineTransform::translation(crop.tx, crop.ty)),
                           Time::zero());
        ins.appendLayerInstruction(layer);
    }
    vc->appendInstruction(ins);
    vc->setFrameDuration(frameDurationFor(track.isNull() ? 0.0f : track.nominalFrameRate()));
    vc->setRenderScale(1.0f);
    vc->setRenderSize(QSizeF(crop.side, crop.side));

    auto session = sessionFor(composition, Preset640x480, output);
    if (!session)
        return nullptr;
    session->setShouldOptimizeForNetworkUse(true);
    session->setVideoComposition(vc);
    return session;
}

namespace {

using ClipOperation = clipjob::Operation<VideoObjectRef>;

ClipOperation copyOperation(const QUrl& source, const QString& name, float start, float end)
{
    // What the file holds of the marks, known once the source is open.
    auto length = std::make_shared<float>(0.0f);
    auto make = [source, name, start, end, length]() -> std::shared_ptr<ExportSession> {
        const QString src = localPath(source);
        const QString output = outputPathFor(name, src);
        if (output.isEmpty())
            return nullptr;
        auto asset = Asset::open(src, clipOptions());
        if (!asset->isReadable())
            return nullptr;
        const TimeRange range = markedRange(start, end, asset->duration());
        if (range.duration() <= Time::zero())
            return nullptr;   // nothing of the clip lies between the marks
        // The record says what the file holds: the marks, unless the clip ends before them.
        *length = markTime(end) <= asset->duration() ? end - std::max(start, 0.0f) : float(range.duration().seconds());
        auto composition = Composition::fromAsset(asset);
        // Keep the picture's display matrix as the source has it.
        const AssetTrack v = asset->firstTrack(MediaType::Video);
        for (CompositionTrack* t : composition->tracks(MediaType::Video))
            if (!v.isNull())
                t->setPreferredTransform(v.preferredTransform());
        auto session = sessionFor(composition, PresetHighestQuality, output);
        if (session) {
            session->setTimeRange(range);
            collectStripStills(*session);
        }
        return session;
    };
    return {make, [length](const ExportSession& done) { return makeResult(done, *length); }};
}

// Empty for an empty selection.
ClipOperation copyOperation(const VideoObjectRef& video, const QString& name)
{
    const Selection s = video ? selectionOf(*video) : Selection{};
    if (!video || s.end - s.start == 0.0f)
        return {};
    return copyOperation(video->sVideoAssertUrl(), name, s.start, s.end);
}

ClipOperation cutOperation(const VideoObjectRef& video)
{
    const Selection s = video ? selectionOf(*video) : Selection{};
    if (!video || (s.start == 0.0f && s.end == 0.0f))
        return {};
    const QUrl url = video->sVideoAssertUrl();
    const int32_t transition = video->iTransitionType();
    const QColor color = video->colorVideo();
    const int32_t style = video->iSelectStyle();
    auto duration = std::make_shared<float>(0.0f);
    auto make = [url, s, duration]() -> std::shared_ptr<ExportSession> {
        const QString src = localPath(url);
        auto asset = Asset::open(src, clipOptions());
        if (!asset->isReadable())
            return nullptr;
        // Marks past the real end stop there, so the record says what the file keeps.
        const Time D = asset->duration();
        const TimeRange marked = markedRange(s.start, s.end, D);
        if (markTime(s.end) < markTime(s.start))
            return nullptr;   // reversed marks select nothing that could be cut
        const Time head = marked.start();
        const Time tailStart = marked.end();
        const Time tailLength = D - tailStart;
        *duration = markTime(s.end) <= D ? float(D.seconds()) - (s.end - std::max(s.start, 0.0f))
                                         : float((head + tailLength).seconds());

        auto composition = Composition::create();
        // Head and tail on one track of each kind: one decoder reads on from the head into
        // the tail, seeking only when a key frame lies between them.
        CompositionTrack* audio = composition->addTrack(MediaType::Audio);
        CompositionTrack* video = composition->addTrack(MediaType::Video);
        const AssetTrack a = asset->firstTrack(MediaType::Audio);
        const AssetTrack v = asset->firstTrack(MediaType::Video);
        auto place = [&](CompositionTrack* track, const AssetTrack& source) {
            if (source.isNull())
                return;   // no sound in the source: the result is silent, not a failure
            if (head > Time::zero())
                track->insertTimeRange(TimeRange(Time::zero(), head), source, Time::zero());
            if (tailLength > Time::zero())
                track->insertTimeRange(TimeRange(tailStart, tailLength), source, head > Time::zero() ? head : Time::zero());
        };
        place(audio, a);
        place(video, v);
        if (!v.isNull()) {
            video->setPreferredTransform(v.preferredTransform());
            composition->setNaturalSize(v.naturalSize());
        }
        // Tracks left without material are dropped.
        for (CompositionTrack* t : composition->tracks())
            if (t->segments().empty())
                composition->removeTrack(t);
        const QString name = Utils::getNewName_extension(url, QStringLiteral("mp4"));
        const QString output = Utils::getExportTmpVideoFileUrl(name).toLocalFile();
        if (output.isEmpty())
            return nullptr;
        auto session = sessionFor(composition, PresetHighestQuality, output);
        if (session)
            collectStripStills(*session);
        return session;
    };
    auto made = [duration, transition, color, style](const ExportSession& done) {
        VideoObjectRef clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(done.outputURL()), *duration);
        clip->setITransitionType(transition);
        clip->setColorVideo(color);
        clip->setISelectStyle(style);
        drawStrip(*clip, done);
        return clip;
    };
    return {make, made};
}

} // namespace

std::shared_ptr<fnd::Job> VideoUtils::copyVideoJob(const QUrl& source, const QString& name, float start, float end)
{
    return clipjob::create(copyOperation(source, name, start, end));
}

std::shared_ptr<fnd::Job> VideoUtils::copyVideoJob(const VideoObjectRef& video, const QString& name)
{
    return clipjob::create(copyOperation(video, name));
}

std::shared_ptr<fnd::Job> VideoUtils::cutVideoJob(const VideoObjectRef& video)
{
    return clipjob::create(cutOperation(video));
}

void VideoUtils::copyVideo_name_start_end_withBlock(const QUrl& source, const QString& name, float start, float end,
                                                    ClipCompletion block)
{
    clipjob::start(copyOperation(source, name, start, end), std::move(block));
}

void VideoUtils::copyVideo_name_withBlock(const VideoObjectRef& video, const QString& name, ClipCompletion block)
{
    clipjob::start(copyOperation(video, name), std::move(block));
}

void VideoUtils::cutVideo_withBlock(const VideoObjectRef& video, ClipCompletion block)
{
    clipjob::start(cutOperation(video), std::move(block));
}

std::shared_ptr<ExportSession> VideoUtils::mergeVideo_withAudio_fileName(const QUrl& videoUrl, const QUrl& audioUrl,
                                                                       const QString& fileName)
{
    const QString videoPath = localPath(videoUrl);
    const QString audioPath = localPath(audioUrl);
    auto video = Asset::open(videoPath);
    auto audio = Asset::open(audioPath);
    // The picture's whole length, to the frame; the sound laid under it stops there too.
    const TimeRange range(Time::zero(), video->duration());
    auto composition = Composition::create();
    CompositionTrack* audioTrack = composition->addTrack(MediaType::Audio);
    CompositionTrack* videoTrack = composition->addTrack(MediaType::Video);
    const AssetTrack a = audio->firstTrack(MediaType::Audio);
    const AssetTrack v = video->firstTrack(MediaType::Video);
    // No sound to lay under: the result is silent, not a failure.
    if (!a.isNull())
        audioTrack->insertTimeRange(range, a, Time::zero());
    else
        composition->removeTrack(audioTrack);
    if (!v.isNull()) {
        videoTrack->insertTimeRange(range, v, Time::zero());
        // A portrait take stands as it was taken, not on its side.
        videoTrack->setPreferredTransform(v.preferredTransform());
    }
    if (videoTrack->segments().empty())
        composition->removeTrack(videoTrack);
    // Neither source is ever removed to make room for the result.
    const QString path = Utils::getTmpVideoFilePathFromName(fileName);
    const QString output = outputPathFor(fileName, sameFile(path, audioPath) ? audioPath : videoPath);
    if (output.isEmpty())
        return nullptr;
    return sessionFor(composition, PresetHighestQuality, output);
}

std::shared_ptr<fnd::Job> VideoUtils::addGif_toVideo_from_to_frameAttributes_withBlock(
    const QString& gifPath, const QUrl& video, float from, float to, const QVariantMap& frameAttributes,
    MovieCompletion block)
{
    const QString source = localPath(video);
    const GifOverlay::Placement placement = GifOverlay::Placement::fromAttributes(frameAttributes);
    // A name of its own per run, so that two runs never write or remove each other's file.
    const QString name = QStringLiteral("export-%1.mp4").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString output = QDir(Utils::videoCachePath()).filePath(name);
    // The block is called once even when a cancel comes before the work starts (the job
    // then drops the work unrun, and with it this guard, on its worker thread).
    struct Once {
        MovieCompletion block;
        bool called = false;
        void operator()(bool ok, const QUrl& movie)
        {
            if (!called && block)
                block(ok, movie);
            called = true;
        }
        ~Once() { (*this)(false, QUrl()); }
    };
    auto once = std::make_shared<Once>();
    once->block = std::move(block);
    auto job = fnd::Job::create(QStringLiteral("frames"), [=](fnd::JobContext& ctx) {
        fnd::ErrorRef e = GifOverlay::render(gifPath, source, from, to, placement, output, {}, ctx);
        if (e)
            fnd::log(QStringLiteral("GIF overlay: %1").arg(e->description));
        if (!e)
            ctx.setResult(QUrl::fromLocalFile(output));
        (*once)(!e, e ? QUrl() : QUrl::fromLocalFile(output));
        return e;
    });
    job->start();
    return job;
}

std::shared_ptr<fnd::Job> VideoUtils::exportJob(std::shared_ptr<ExportSession> session)
{
    return fnd::Job::create(QStringLiteral("thousandths"),
                            [session](fnd::JobContext& ctx) { return clipjob::runExport(session, ctx); });
}

QStringList VideoUtils::getNewName_number(const QUrl& url, int count)
{
    QStringList names;
    if (count < 1)
        return names;
    const QString first = QFileInfo(url.path()).completeBaseName().split(QLatin1Char('-')).first();
    const QString stamped = QStringLiteral("%1-%2").arg(first, Utils::getTimestamp());
    const QString videoFolder = Utils::videoCachePath();
    const QString sourceFolder = url.isLocalFile() ? QFileInfo(url.toLocalFile()).path() : QString();
    std::lock_guard l(namesMutex());
    auto taken = [&](const QString& name) {
        return issuedNames().count(name) || QFileInfo::exists(QDir(videoFolder).filePath(name))
               || (!sourceFolder.isEmpty() && QFileInfo::exists(QDir(sourceFolder).filePath(name)));
    };
    for (int n = 0;; ++n) {
        const QString base = n == 0 ? stamped : QStringLiteral("%1-%2").arg(stamped).arg(n);
        QStringList candidate;
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            candidate << QStringLiteral("%1-%2.mp4").arg(base).arg(i);
            free = !taken(candidate.back());
        }
        if (free) {
            for (const QString& name : candidate)
                issuedNames().insert(name);
            return candidate;
        }
    }
}
