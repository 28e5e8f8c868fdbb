#include "audio/AudioUtils.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/library/MusicLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/AudioSession.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ClipJob.h"
#include "shell/Utils.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sys/stat.h>

namespace {

using media::Time;
using media::TimeRange;

// Marks are placed to the sample of the mix, so a file lasts what its record says.
constexpr int32_t kMarkRate = 44100;

// A mark in seconds as a time, held within [0, length]; invalid for a mark that is not a
// number.
Time markAt(float seconds, const Time& length)
{
    if (!std::isfinite(seconds))
        return Time::invalid();
    return Time::maximum(Time::zero(), Time::minimum(Time::fromSeconds(seconds, kMarkRate), length));
}

struct Selection {
    float start = 0;
    float end = 0;
    float length() const { return end - start; }
};

// What copy and cut take from a clip.
Selection copySelection(const AudioObject& a)
{
    switch (a.iSelectStyle()) {
    case 1:
        return {a.leftSelect(), a.rightSelect()};
    case 2:
        return {a.startSelect(), a.endSelect()};
    default:
        return {0, 0};
    }
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.toLocal8Bit().constData(), &sa) != 0 || ::stat(b.toLocal8Bit().constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The output path for a name in Caches/Audio, made free the way the callers expect (an
// old file of that name is removed), except that a source of the operation is never
// removed: the output then takes a derived name that is free. Empty for a name that is
// not one safe path component.
QString outputPathFor(const QString& name, const std::vector<QString>& sources)
{
    const QString path = Utils::getTmpAudioFilePathFromName(name);
    if (path.isEmpty())
        return {};
    for (const QString& src : sources) {
        if (!src.isEmpty() && sameFile(src, path)) {
            const QString derived = Utils::getNewName_extension(QUrl::fromLocalFile(path), QStringLiteral("m4a"));
            return Utils::getExportTmpAudioFileUrl(derived).toLocalFile();
        }
    }
    return Utils::getExportTmpAudioFileUrl(name).toLocalFile();
}

QString localPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// The record of an export's result: the given duration and colour, its strip rendered.
AudioObjectRef makeResult(const QString& path, float duration, const QColor& color)
{
    AudioObjectRef clip = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), duration);
    clip->setColorAudio(color);
    clip->makeImageAudioThumbWithBlock([&clip](const QImage& image) { clip->setImgAudioThumb(image); });
    return clip;
}

std::shared_ptr<media::ExportSession> m4aExport(const media::CompositionRef& composition, const QString& output)
{
    auto session = media::ExportSession::create(composition, media::PresetAppleM4A);
    if (!session)
        return nullptr;
    session->setOutputURL(output);
    session->setOutputFileType(media::FileTypeAppleM4A);
    return session;
}

// Pieces of audio tracks laid end to end on one track. `from` is a point of the clip's
// own timeline, which begins where its sound begins.
struct Piece {
    media::AssetTrack track;
    Time from;
    Time length;
};

media::CompositionRef joinPieces(const std::vector<Piece>& pieces)
{
    auto composition = media::Composition::create();
    // Touching pieces alternate between two tracks (the mix is the same): the renderer
    // reads on along a track's source without seeking where two pieces of one source
    // touch, which would play the wrong part after a cut.
    media::CompositionTrack* tracks[2] = {
        composition->addTrack(media::MediaType::Audio, media::kInvalidTrackID),
        composition->addTrack(media::MediaType::Audio, media::kInvalidTrackID),
    };
    Time end = Time::zero();
    int placed = 0;
    for (const Piece& p : pieces) {
        const Time begins = p.track.isNull() ? Time::zero() : p.track.timeRange().start();
        const TimeRange range(begins.isNumeric() ? begins + p.from : p.from, p.length);
        // Each piece goes right after what is already there; one that cannot be inserted
        // (an empty or negative range) is left out.
        media::CompositionTrack* track = tracks[placed % 2];
        if (range.isValid() && range.duration().isNumeric() && range.duration() > Time::zero()
            && track->insertTimeRange(range, p.track, end)) {
            end = Time::maximum(end, track->duration());
            ++placed;
        }
    }
    return composition;
}

// The selection held within a sound of `seconds`; empty when a mark is not a number.
Selection within(const Selection& sel, float seconds)
{
    if (!std::isfinite(sel.start) || !std::isfinite(sel.end) || !std::isfinite(seconds))
        return {};
    return {std::clamp(sel.start, 0.0f, std::max(0.0f, seconds)), std::clamp(sel.end, 0.0f, std::max(0.0f, seconds))};
}

// The length of an audio track's sound.
Time soundLength(const media::AssetTrack& track)
{
    const Time length = track.timeRange().duration();
    return length.isNumeric() && length > Time::zero() ? length : Time::zero();
}

// The output of an edit of the clip at `url`: a free name derived from it, so no live file,
// the source included, is removed.
QString editedOutput(const QUrl& url)
{
    return Utils::getExportTmpAudioFileUrl(Utils::getNewName_extension(url, QStringLiteral("m4a"))).toLocalFile();
}

// An edit's result: the source's colour and selection style.
std::function<AudioObjectRef(const media::ExportSession&)> editedResult(const AudioObject& audio,
                                                                        std::shared_ptr<float> newDuration)
{
    const QColor color = audio.colorAudio();
    const int32_t style = audio.iSelectStyle();
    return [color, style, newDuration](const media::ExportSession& s) {
        AudioObjectRef clip = makeResult(s.outputURL(), *newDuration, color);
        clip->setISelectStyle(style);
        return clip;
    };
}

} // namespace

AudioObjectRef AudioUtils::clipOfImportedFile(const QString& path)
{
    media::AssetOptions options;
    options.preferPreciseDurationAndTiming = true;
    const auto asset = media::Asset::open(path, options);
    if (!asset || !asset->isReadable())
        return {};
    auto clip = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), float(asset->duration().seconds()));
    clip->makeImageAudioThumbWithBlock([&clip](const QImage& image) { clip->setImgAudioThumb(image); });
    return clip;
}

QUrl AudioUtils::pickedItemUrl(const QVariant& item)
{
    const QVariant url = item.toMap().value(QStringLiteral("url"));
    return url.canConvert<QUrl>() && url.toUrl().isValid() && !url.toUrl().isRelative()
               ? url.toUrl()
               : QUrl::fromLocalFile(url.toString());
}

std::shared_ptr<media::ExportSession> AudioUtils::importAudioFromLibrary_fileName(const QUrl& source,
                                                                                 const QString& fileName, QString* why)
{
    auto refuse = [why](const QString& log, const QString& reason) -> std::shared_ptr<media::ExportSession> {
        fnd::log(log);
        if (why)
            *why = reason;
        return nullptr;
    };
    QUrl url = source;
    if (lib::MusicLibrary::isAssetUrl(source)) {
        // A song of the music library: its file, as long as it is still in the library.
        const lib::MusicItem item = lib::MusicLibrary::itemForAssetUrl(source);
        if (item.isNull())
            return refuse(QStringLiteral("import: no song for %1").arg(source.toDisplayString()),
                          QStringLiteral("The song is no longer in the music library."));
        url = QUrl::fromLocalFile(item.filePath);
    }
    // The sound's own length: a stream's length in a header can be a guess (MPEG-TS).
    media::Asset::Options options;
    options.preferPreciseDurationAndTiming = true;
    auto asset = media::Asset::open(url, options);
    const QString name = QFileInfo(localPath(url)).fileName();
    if (!asset || !asset->isReadable())
        return refuse(QStringLiteral("import: cannot read %1: %2")
                          .arg(url.toDisplayString(), asset && asset->error() ? asset->error()->description : QString()),
                      QStringLiteral("\"%1\" cannot be read: it is damaged or not a sound file.").arg(name));
    if (asset->firstTrack(media::MediaType::Audio).isNull())
        return refuse(QStringLiteral("import: no audio in %1").arg(url.toDisplayString()),
                      QStringLiteral("\"%1\" has no sound.").arg(name));
    const QString output = outputPathFor(fileName, {localPath(url)});
    if (output.isEmpty())
        return nullptr;
    auto session = media::ExportSession::create(asset, media::PresetAppleM4A);
    if (!session)
        return nullptr;
    session->setOutputURL(output);
    session->setOutputFileType(media::FileTypeAppleM4A);
    return session;
}

namespace {

using ClipOperation = clipjob::Operation<AudioObjectRef>;

// A clip's file opened to be edited: its first audio track and the length of its sound;
// null when it cannot be read or has no sound.
struct Source {
    media::AssetRef asset;
    media::AssetTrack track;
    Time length;
};

std::optional<Source> openSource(const QUrl& url)
{
    // Where the sound really ends, not a length guessed from a header.
    media::Asset::Options options;
    options.preferPreciseDurationAndTiming = true;
    auto asset = media::Asset::open(url, options);
    if (!asset || !asset->isReadable())
        return std::nullopt;
    const media::AssetTrack track = asset->firstTrack(media::MediaType::Audio);
    if (track.isNull())
        return std::nullopt;
    return Source{asset, track, soundLength(track)};
}

// Empty for an empty selection.
ClipOperation copyOperation(const AudioObjectRef& audio, const QString& name)
{
    const Selection sel = audio ? copySelection(*audio) : Selection{};
    if (!audio || !(sel.length() > 0.0f))
        return {};
    const QUrl url = audio->sAudioAssertUrl();
    // Set when the export is made: the name the result goes to once it exists, and the
    // length of the sound under the marks (those past the sound's end are held at it).
    struct Names {
        QString output, target;
        bool replaceAfter = false;
        float length = 0;
    };
    auto names = std::make_shared<Names>();
    auto make = [url, name, sel, names]() -> std::shared_ptr<media::ExportSession> {
        const std::optional<Source> source = openSource(url);
        const QString target = Utils::getTmpAudioFilePathFromName(name);
        if (!source || target.isEmpty())
            return nullptr;
        const Selection held = within(sel, float(source->length.seconds()));
        if (!(held.length() > 0.0f))
            return nullptr;
        names->length = held.length();
        // A file already at the name (the clipboard's previous copy, or the source itself) is
        // replaced only once the new copy exists.
        names->target = target;
        names->output = target;
        names->replaceAfter = fnd::files::exists(target);
        if (names->replaceAfter)
            names->output = Utils::audioCachePath() + QLatin1Char('/')
                + Utils::getNewName_extension(QUrl::fromLocalFile(target), QStringLiteral("m4a"));
        const Time from = markAt(held.start, source->length);
        return m4aExport(joinPieces({{source->track, from, markAt(held.end, source->length) - from}}), names->output);
    };
    const QColor color = audio->colorAudio();
    auto made = [names, color](const media::ExportSession&) {
        QString result = names->output;
        if (names->replaceAfter) {
            fnd::files::removeItem(names->target);
            if (!fnd::files::renameNoReplace(names->output, names->target))
                result = names->target;
        }
        return makeResult(result, names->length, color);
    };
    return {make, made};
}

ClipOperation cutOperation(const AudioObjectRef& audio)
{
    const Selection sel = audio ? copySelection(*audio) : Selection{};
    if (!audio || !(sel.length() > 0.0f))
        return {};
    const QUrl url = audio->sAudioAssertUrl();
    auto newDuration = std::make_shared<float>(0.0f);
    auto make = [url, sel, newDuration]() -> std::shared_ptr<media::ExportSession> {
        const std::optional<Source> source = openSource(url);
        if (!source)
            return nullptr;
        // The sound before the first mark and after the second, to the sample; marks past
        // the sound's end are held at it, and a selection wholly past it cuts nothing.
        const float total = float(source->length.seconds());
        const Selection held = within(sel, total);
        if (!(held.length() > 0.0f))
            return nullptr;
        *newDuration = total - held.length();
        const QString output = editedOutput(url);
        if (output.isEmpty())
            return nullptr;
        const Time from = markAt(held.start, source->length), to = markAt(held.end, source->length);
        return m4aExport(
            joinPieces({{source->track, Time::zero(), from}, {source->track, to, source->length - to}}), output);
    };
    return {make, editedResult(*audio, newDuration)};
}

ClipOperation pasteOperation(const AudioObjectRef& audio, const AudioObjectRef& pasted)
{
    if (!audio || !pasted)
        return {};
    // Lengths come from the records, not from the files: where a file holds less than its
    // record, silence makes up the rest, so the result lasts what its record says.
    const float targetDuration = std::max(0.0f, audio->duration());
    const float pastedDuration = std::max(0.0f, pasted->duration());
    const int32_t style = audio->iSelectStyle();
    Selection sel;
    if (style == 1 || style == 2)
        sel = style == 1 ? Selection{audio->leftSelect(), audio->rightSelect()}
                         : Selection{audio->startSelect(), audio->endSelect()};
    else
        sel.start = sel.end = style == 0 ? audio->singleSelect() : 0.0f;
    if (!std::isfinite(targetDuration) || !std::isfinite(pastedDuration))
        return {};
    // Marks past the target's end are held at it; a reversed range replaces nothing.
    sel = within(sel, targetDuration);
    sel.end = std::max(sel.start, sel.end);
    const float newDuration = targetDuration - sel.length() + pastedDuration;
    const QUrl targetUrl = audio->sAudioAssertUrl();
    const QUrl pastedUrl = pasted->sAudioAssertUrl();
    auto make = [=]() -> std::shared_ptr<media::ExportSession> {
        const std::optional<Source> target = openSource(targetUrl);
        const std::optional<Source> insert = openSource(pastedUrl);
        const QString output = editedOutput(targetUrl);
        if (!target || !insert || output.isEmpty())
            return nullptr;
        const Time length = Time::fromSeconds(targetDuration, kMarkRate);
        const Time from = markAt(sel.start, length), to = markAt(sel.end, length);
        return m4aExport(joinPieces({{target->track, Time::zero(), from},
                                     {insert->track, Time::zero(), Time::fromSeconds(pastedDuration, kMarkRate)},
                                     {target->track, to, length - to}}),
                         output);
    };
    return {make, editedResult(*audio, std::make_shared<float>(newDuration))};
}

} // namespace

std::shared_ptr<fnd::Job> AudioUtils::copyAudioJob(const AudioObjectRef& audio, const QString& name)
{
    return clipjob::create(copyOperation(audio, name));
}

void AudioUtils::copyAudio_name_withBlock(const AudioObjectRef& audio, const QString& name, ClipCompletion block)
{
    clipjob::start(copyOperation(audio, name), std::move(block));
}

std::shared_ptr<fnd::Job> AudioUtils::cutAudioJob(const AudioObjectRef& audio)
{
    return clipjob::create(cutOperation(audio));
}

void AudioUtils::cutAudio_withBlock(const AudioObjectRef& audio, ClipCompletion block)
{
    clipjob::start(cutOperation(audio), std::move(block));
}

std::shared_ptr<fnd::Job> AudioUtils::pasteAudioJob(const AudioObjectRef& audio, const AudioObjectRef& pasted)
{
    return clipjob::create(pasteOperation(audio, pasted));
}

void AudioUtils::pasteAudio_withAudio_withBlock(const AudioObjectRef& audio, const AudioObjectRef& pasted,
                                                ClipCompletion block)
{
    clipjob::start(pasteOperation(audio, pasted), std::move(block));
}

void AudioUtils::exportAudioFromVideo_fileName_withBlock(const QUrl& videoUrl, const QString& fileName,
                                                         UrlCompletion block)
{
    // The video is opened by the job, off the calling thread.
    auto make = [videoUrl, fileName]() -> std::shared_ptr<media::ExportSession> {
        media::Asset::Options options;
        options.preferPreciseDurationAndTiming = true;
        auto asset = media::Asset::open(videoUrl, options);
        const media::AssetTrack source = asset->firstTrack(media::MediaType::Audio);
        if (!asset->isReadable() || source.isNull())
            return nullptr;
        const QString output = outputPathFor(fileName, {localPath(videoUrl)});
        // The whole sound, to the sample.
        return output.isEmpty() ? nullptr
                                : m4aExport(joinPieces({{source, Time::zero(), soundLength(source)}}), output);
    };
    auto made = [](const media::ExportSession& s) { return QUrl::fromLocalFile(s.outputURL()); };
    clipjob::start(clipjob::Operation<QUrl>{make, made}, std::move(block));
}

std::shared_ptr<media::ExportSession> AudioUtils::mergeAudio(const std::vector<AudioObjectRef>& audios)
{
    if (audios.empty())
        return nullptr;
    auto composition = media::Composition::create();
    auto mix = media::AudioMix::create();
    std::vector<QString> sources;
    Time cursor = Time::zero();
    for (const AudioObjectRef& clip : audios) {
        if (!clip)
            continue;
        sources.push_back(localPath(clip->sAudioAssertUrl()));
        auto asset = media::Asset::open(clip->sAudioAssertUrl());
        const media::AssetTrack source = asset->firstTrack(media::MediaType::Audio);
        media::CompositionTrack* track = composition->addTrack(media::MediaType::Audio, media::kInvalidTrackID);
        if (!track)
            continue;
        media::AudioMixInputParameters params(track->trackID());
        params.setVolume(clip->volume(), cursor);
        mix->appendInputParameters(params);
        // Each clip whole, to the sample: the saved sound is as long as the timeline. A clip
        // with no sound keeps its place on the timeline as silence.
        const Time length = source.isNull() ? Time::fromSeconds(std::max(0.0f, clip->duration()), 44100)
                                            : source.timeRange().duration();
        if (!source.isNull())
            track->insertTimeRange(source.timeRange(), source, cursor);
        if (length.isNumeric() && length > Time::zero())
            cursor = cursor + length;
    }
    const QString output = outputPathFor(QStringLiteral("mergeAuio.m4a"), sources);
    if (output.isEmpty())
        return nullptr;
    auto session = m4aExport(composition, output);
    if (!session)
        return nullptr;
    session->setAudioMix(mix);
    return session;
}

void AudioUtils::configureAudioSessionToPlay()
{
    auto& session = media::AudioSession::sharedInstance();
    session.setMode(media::AudioSession::ModeDefault);
    session.setCategory(media::AudioSession::CategoryPlayback);
    session.setActive(true);
}
