#include "platform/media/LocalFile.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/media/FFUtil.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace media::ff {

namespace {

// FFmpeg's own openers, as a new input has them.
struct Openers {
    decltype(AVFormatContext::io_open) open;
    decltype(AVFormatContext::io_close2) close;
};

const Openers& ffmpegOpeners()
{
    static const Openers own = [] {
        AVFormatContext* c = avformat_alloc_context();
        const Openers o{c->io_open, c->io_close2};
        avformat_free_context(c);
        return o;
    }();
    return own;
}

// What FFmpeg lets a local input open, as an input opened by name has it.
constexpr const char* kLocalProtocols = "file,crypto,data";

constexpr char kPlaylistMark[] = "#EXTM3U";
constexpr char kEndMark[] = "#EXT-X-ENDLIST";
// A playlist's demuxer reads the names of the playlist opened and of those it names (the
// variants of a master playlist); what these name in turn it never opens as playlists.
constexpr int kNamingLevels = 2;

QByteArray canonical(const QString& path)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    QByteArray out(real ? real : "");
    std::free(real);
    return out;
}

// Where an open descriptor's file lies now, as the kernel resolved it.
QByteArray realPathOf(int fd)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray out(PATH_MAX, '\0');
    const ssize_t n = ::readlink(proc.constData(), out.data(), size_t(out.size()));
    if (n <= 0 || n >= out.size())
        return {};
    out.truncate(int(n));
    return out;
}

ssize_t readAt(int fd, char* buf, size_t n, int64_t at)
{
    for (;;) {
        const ssize_t r = ::pread(fd, buf, n, off_t(at));
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// The whole text of a playlist from its descriptor; false when it could not be read.
bool readText(int fd, qint64 size, QByteArray* text)
{
    text->resize(size);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = readAt(fd, text->data() + done, size_t(size - done), done);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    text->truncate(int(done));
    return true;
}

// A playlist's lines as its demuxer reads them: each ends at a line feed, a carriage return
// or a NUL; blanks at its end are dropped, and empty lines are skipped.
template <typename Fn>
void forEachLine(const QByteArray& text, Fn&& fn)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0')
            ++end;
        QByteArray line = text.mid(from, end - from);
        from = end + 1;
        while (!line.isEmpty() && std::isspace(uchar(line.back())))
            line.chop(1);
        if (!line.isEmpty())
            fn(line);
    }
}

// How many playlists of its own a playlist makes its demuxer open (at most): one per variant
// or rendition tag, each of which it reads whole, however often the same one is named.
int playlistsNamedIn(const QByteArray& text)
{
    int n = 0;
    forEachLine(text, [&n](const QByteArray& line) {
        if (line.startsWith("#EXT-X-STREAM-INF:") || line.startsWith("#EXT-X-MEDIA:"))
            ++n;
    });
    return n;
}

// The names a playlist gives: each line that is no tag or comment, and every URI attribute
// of a tag. It may be more than the demuxer ever opens.
QByteArrayList namesIn(const QByteArray& text)
{
    QByteArrayList names;
    forEachLine(text, [&names](const QByteArray& line) {
        if (!line.startsWith('#')) {
            names << line;
            return;
        }
        const QByteArray upper = line.toUpper();
        for (qsizetype at = upper.indexOf("URI="); at >= 0; at = upper.indexOf("URI=", at + 4)) {
            const qsizetype value = at + 4;
            qsizetype stop;
            QByteArray name;
            if (value < line.size() && line[value] == '"') {
                stop = line.indexOf('"', value + 1);
                name = line.mid(value + 1, stop < 0 ? -1 : stop - value - 1);
            } else {
                stop = value;
                while (stop < line.size() && line[stop] != ',' && !std::isspace(uchar(line[stop])))
                    ++stop;
                name = line.mid(value, stop - value);
            }
            if (!name.isEmpty())
                names << name;
        }
    });
    return names;
}

// The value of attribute `key` (upper case) of a tag line, as its demuxer reads it: KEY=VALUE
// pairs after the colon, a value quoted or up to the next comma. Null when there is none.
QByteArray attribute(const QByteArray& line, const char* key)
{
    qsizetype at = line.indexOf(':');
    if (at < 0)
        return {};
    for (++at; at < line.size();) {
        while (at < line.size() && (line[at] == ',' || std::isspace(uchar(line[at]))))
            ++at;
        const qsizetype eq = line.indexOf('=', at);
        if (eq < 0)
            return {};
        const QByteArray name = line.mid(at, eq - at).trimmed().toUpper();
        qsizetype end;
        QByteArray value;
        if (eq + 1 < line.size() && line[eq + 1] == '"') {
            end = line.indexOf('"', eq + 2);
            end = end < 0 ? line.size() : end;
            value = line.mid(eq + 2, end - eq - 2);
            ++end;
        } else {
            end = line.indexOf(',', eq + 1);
            end = end < 0 ? line.size() : end;
            value = line.mid(eq + 1, end - eq - 1).trimmed();
        }
        if (name == key)
            return value.isNull() ? QByteArray("") : value;
        at = end;
    }
    return {};
}

// A master playlist's lines and which of them name playlists.
struct Master {
    struct Variant {
        int tag = -1, uri = -1;
        qint64 bandwidth = 0;
    };
    QByteArrayList lines;
    std::vector<Variant> variants;
    std::vector<int> renditions;   // tags of renditions with a playlist of their own
    QSet<int> dropped;             // lines left out of what the demuxer reads
};

Master parseMaster(const QByteArray& text)
{
    Master m;
    forEachLine(text, [&m](const QByteArray& line) { m.lines << line; });
    int pending = -1;
    for (int i = 0; i < m.lines.size(); ++i) {
        const QByteArray& line = m.lines[i];
        if (line.startsWith("#EXT-X-STREAM-INF:")) {
            pending = i;
        } else if (line.startsWith("#EXT-X-MEDIA:")) {
            if (!attribute(line, "URI").isNull())
                m.renditions.push_back(i);
        } else if (line.startsWith("#EXT-X-I-FRAME-STREAM-INF:")) {
            m.dropped.insert(i);   // never played, so never to be checked
        } else if (!line.startsWith('#') && pending >= 0) {
            m.variants.push_back({pending, i, attribute(m.lines[pending], "BANDWIDTH").toLongLong()});
            pending = -1;
        }
    }
    return m;
}

enum class Kind { LocalFile, Data, Other };

// What a name stands for, as FFmpeg's opener takes it.
Kind kindOf(const char* name)
{
    const char* protocol = avio_find_protocol_name(name);
    if (!protocol)
        return Kind::Other;
    if (std::strcmp(protocol, "data") == 0)
        return Kind::Data;
    return std::strcmp(protocol, "file") == 0 ? Kind::LocalFile : Kind::Other;
}

// The path of a local file a playlist names: one relative to the playlist's folder as its
// demuxer resolves it, or (written "file:") as the file protocol takes it, from the
// working folder.
QString pathOf(const QByteArray& name, const QString& playlistFolder)
{
    const bool written = name.startsWith("file:");
    const QString p = QString::fromUtf8(written ? name.mid(5) : name);
    const QString base = written ? QDir::currentPath() : playlistFolder;
    return QDir::cleanPath(QDir::isAbsolutePath(p) ? p : base + QLatin1Char('/') + p);
}

} // namespace

bool LocalFile::Bounds::holds(const QByteArray& realPath) const
{
    if (root.isEmpty() || realPath.isEmpty())
        return false;
    if (root == "/")
        return realPath.startsWith('/');
    return realPath == root || realPath.startsWith(root + '/');
}

LocalFile::BoundsRef LocalFile::boundsFor(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray real = canonical(folder);
    if (real.isEmpty())
        real = QFile::encodeName(QDir::cleanPath(folder));
    Bounds documents{canonical(fnd::documentsPath()), QStringLiteral("Documents")};
    if (documents.holds(real))
        return std::make_shared<const Bounds>(std::move(documents));
    return std::make_shared<const Bounds>(Bounds{real, folder});
}

std::unique_ptr<LocalFile> LocalFile::open(const QString& path, fnd::ErrorRef* error)
{
    Checked checked;
    Outcome outcome;
    std::unique_ptr<LocalFile> f = openAt(path, boundsFor(path), 0, checked, &outcome, error);
    return f && f->makeReader(path, error) ? std::move(f) : nullptr;
}

bool LocalFile::makeReader(const QString& path, fnd::ErrorRef* error)
{
    constexpr int kBuffer = 64 << 10;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, this, read, nullptr, seek) : nullptr;
    if (io_)
        return true;
    av_free(buffer);
    if (error)
        *error = makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot open %1").arg(path), AVERROR(ENOMEM));
    return false;
}

std::unique_ptr<LocalFile> LocalFile::openAt(const QString& path, const BoundsRef& bounds, int level, Checked& checked,
                                             Outcome* outcome, fnd::ErrorRef* error)
{
    auto fail = [&](Outcome why, fnd::ErrorRef e) {
        *outcome = why;
        if (error)
            *error = std::move(e);
        return nullptr;
    };
    std::unique_ptr<LocalFile> f(new LocalFile);
    f->bounds_ = bounds;
    f->file_ = fnd::files::ReadableFile::open(path);
    if (!f->file_) {
        const fnd::ErrorRef why = f->file_.error();
        if (f->file_.isNotRegular())
            return fail(Outcome::Refused, makeError(ErrorFailedToLoadMedia, why->description));
        return fail(Outcome::Missing, why->code == ENOENT
                        ? makeError(ErrorFailedToLoadMedia, QStringLiteral("No such file: %1").arg(path))
                        : makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot open %1").arg(path), AVERROR(why->code)));
    }
    char head[sizeof kPlaylistMark - 1];
    const bool playlist = readAt(f->fd(), head, sizeof head, 0) == ssize_t(sizeof head)
        && std::memcmp(head, kPlaylistMark, sizeof head) == 0;
    const QByteArray real = level > 0 || playlist ? realPathOf(f->fd()) : QByteArray();
    if (level > 0 && !bounds->holds(real))
        return fail(Outcome::Refused,
                    makeError(ErrorFailedToLoadMedia, QStringLiteral("%1 lies outside %2").arg(path, bounds->where)));
    if (playlist && level < kNamingLevels) {
        const qint64 size = f->file_.info().st_size;
        if (size > kLargestPlaylist)
            return fail(Outcome::Refused,
                        makeError(ErrorFailedToLoadMedia, QStringLiteral("%1 is too large for a playlist").arg(path)));
        if (!readText(f->fd(), size, &f->playlist_))
            return fail(Outcome::Missing, makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot read %1").arg(path),
                                                    AVERROR(errno)));
        // The demuxer adds the playlists a named playlist lists to those it reads, and reads
        // each it holds however often it is named: a loop of two would never end, and
        // thousands of variants of one small playlist fill memory.
        const int lists = playlistsNamedIn(f->playlist_);
        if (level > 0 && lists > 0)
            return fail(Outcome::Refused,
                        makeError(ErrorFailedToLoadMedia, QStringLiteral("%1 lists playlists itself").arg(path)));
        if (lists > kMostPlaylists)
            return fail(Outcome::Refused, makeError(ErrorFailedToLoadMedia, QStringLiteral("%1 names more than %2 playlists")
                                                                                .arg(path)
                                                                                .arg(kMostPlaylists)));
        if (level == 0 && lists > 0 && !f->keepOnePlayed(path, checked, error)) {
            *outcome = Outcome::Refused;
            return nullptr;
        }
        // A file on disk holds all it will hold: its demuxer would otherwise wait for more.
        if (!f->playlist_.contains(kEndMark))
            f->playlist_ += QByteArray("\n") + kEndMark + "\n";
        if (real.isEmpty() || !checked.contains(real)) {
            checked.insert(real);
            if (!f->checkNames(path, level, checked, error)) {
                *outcome = Outcome::Refused;
                return nullptr;
            }
        }
    }
    *outcome = Outcome::Opened;
    return f;
}

bool LocalFile::checkNames(const QString& path, int level, Checked& checked, fnd::ErrorRef* error) const
{
    const fnd::CancelToken* token = fnd::CancelToken::current();
    const QString folder = QFileInfo(path).absolutePath();
    int count = 0;
    for (const QByteArray& name : namesIn(playlist_)) {
        if (token && ++count % 256 == 0 && token->isCancelled()) {
            if (error)
                *error = makeError(ErrorOperationCancelled, QStringLiteral("Cancelled opening %1").arg(path));
            return false;
        }
        const QString written = QString::fromUtf8(name);
        const Kind kind = kindOf(name.constData());
        if (kind == Kind::Data)
            continue;
        if (kind == Kind::Other) {
            if (error)
                *error = makeError(ErrorFailedToLoadMedia,
                                   QStringLiteral("%1 names %2, which is not a local file").arg(path, written));
            return false;
        }
        Outcome outcome;
        fnd::ErrorRef why;
        openAt(pathOf(name, folder), bounds_, level + 1, checked, &outcome, &why);
        // What is missing is skipped by the demuxer, as it would be at its turn.
        if (outcome == Outcome::Refused) {
            if (error)
                *error = makeError(ErrorFailedToLoadMedia, QStringLiteral("%1 names %2: %3").arg(path, written, why->description));
            return false;
        }
    }
    return true;
}

bool LocalFile::keepOnePlayed(const QString& path, Checked& checked, fnd::ErrorRef* error)
{
    Master m = parseMaster(playlist_);
    if (m.variants.empty())
        return true;
    // The variant of most bandwidth that is there; renditions of its groups, the default first.
    std::stable_sort(m.variants.begin(), m.variants.end(),
                     [](const Master::Variant& a, const Master::Variant& b) { return a.bandwidth > b.bandwidth; });
    std::vector<int> uris;
    for (const Master::Variant& v : m.variants)
        uris.push_back(v.uri);
    const int chosen = firstThere(path, m.lines, uris, checked, error);
    if (chosen == -2)
        return false;
    const Master::Variant played = m.variants[size_t(std::max(chosen, 0))];
    for (const Master::Variant& v : m.variants)
        if (v.uri != played.uri)
            m.dropped << v.tag << v.uri;
    QSet<int> kept;
    for (const char* type : {"AUDIO", "VIDEO"}) {
        const QByteArray group = attribute(m.lines[played.tag], type);
        std::vector<int> tags;
        for (int r : m.renditions)
            if (!group.isNull() && attribute(m.lines[r], "TYPE").toUpper() == type && attribute(m.lines[r], "GROUP-ID") == group)
                tags.push_back(r);
        std::stable_partition(tags.begin(), tags.end(),
                              [&](int r) { return attribute(m.lines[r], "DEFAULT").toUpper() == "YES"; });
        const int one = firstThere(path, m.lines, tags, checked, error);
        if (one == -2)
            return false;
        if (one >= 0)
            kept.insert(tags[size_t(one)]);
    }
    for (int r : m.renditions)
        if (!kept.contains(r))
            m.dropped.insert(r);
    QByteArray text;
    for (int i = 0; i < m.lines.size(); ++i)
        if (!m.dropped.contains(i))
            text += m.lines[i] + '\n';
    // Blank lines stand for what was left out: the text read stays as long as the file, as
    // far as a reader of the file expects to read.
    if (text.size() < playlist_.size())
        text += QByteArray(playlist_.size() - text.size(), '\n');
    playlist_ = text;
    return true;
}

int LocalFile::firstThere(const QString& path, const QByteArrayList& lines, const std::vector<int>& at, Checked& checked,
                          fnd::ErrorRef* error) const
{
    const QString folder = QFileInfo(path).absolutePath();
    for (size_t i = 0; i < at.size(); ++i) {
        const QByteArray& line = lines[at[i]];
        const QByteArray name = line.startsWith('#') ? attribute(line, "URI") : line;
        if (kindOf(name.constData()) != Kind::LocalFile)
            return int(i);   // what it is the check of the names says
        Outcome outcome;
        fnd::ErrorRef why;
        openAt(pathOf(name, folder), bounds_, 1, checked, &outcome, &why);
        if (outcome == Outcome::Opened)
            return int(i);
        if (outcome == Outcome::Refused) {
            if (error)
                *error = makeError(ErrorFailedToLoadMedia,
                                   QStringLiteral("%1 names %2: %3").arg(path, QString::fromUtf8(name), why->description));
            return -2;
        }
    }
    return at.empty() ? -1 : 0;   // none is there: the demuxer says so in its words
}

LocalFile::~LocalFile()
{
    if (io_)
        av_freep(&io_->buffer);   // FFmpeg may have replaced the one given
    avio_context_free(&io_);
}

void LocalFile::attach(AVFormatContext* ctx)
{
    ctx->pb = io_;
    interrupt_ = ctx->interrupt_callback;
    ctx->io_open = openBeside;
    ctx->io_close2 = closeBeside;
    // A demuxer that opens what a file names through protocols of its own (a session
    // description's network streams) is held to them too.
    av_freep(&ctx->protocol_whitelist);
    ctx->protocol_whitelist = av_strdup(kLocalProtocols);
}

const char* LocalFile::demuxers()
{
    static const QByteArray names = [] {
        static const char* const kLeftOut[] = {"concat", "vobsub", "dash", "imf"};
        QByteArray list;
        void* at = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&at)) {
            if (std::any_of(std::begin(kLeftOut), std::end(kLeftOut), [f](const char* n) { return std::strcmp(f->name, n) == 0; }))
                continue;
            list += (list.isEmpty() ? "" : ",") + QByteArray(f->name);
        }
        return list;
    }();
    return names.constData();
}

int LocalFile::read(void* opaque, uint8_t* buf, int size)
{
    auto* f = static_cast<LocalFile*>(opaque);
    if (f->interrupt_.callback && f->interrupt_.callback(f->interrupt_.opaque))
        return AVERROR_EXIT;
    if (!f->playlist_.isNull()) {
        const int64_t left = f->playlist_.size() - f->pos_;
        if (left <= 0)
            return AVERROR_EOF;
        const int n = int(std::min<int64_t>(left, size));
        std::memcpy(buf, f->playlist_.constData() + f->pos_, size_t(n));
        f->pos_ += n;
        return n;
    }
    // What the demuxer reads beside the file counts with what it reads of the file.
    LocalFile& account = f->owner_ ? *f->owner_ : *f;
    if (account.limited_ && account.readSinceLimit_ >= kMostUnproductive)
        return AVERROR_EOF;
    ssize_t n;
    do
        n = ::pread(f->fd(), buf, size_t(size), f->pos_);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    if (f->stopsInZeros_ && buf[0] == 0 && buf[n - 1] == 0
        && std::all_of(buf, buf + n, [](uint8_t b) { return b == 0; }) && f->stopsInZeros_(f->pos_))
        return AVERROR_EOF;
    f->pos_ += n;
    account.readSinceLimit_ += n;
    return int(n);
}

int64_t LocalFile::seek(void* opaque, int64_t offset, int whence)
{
    auto* f = static_cast<LocalFile*>(opaque);
    auto size = [f]() -> int64_t {
        if (!f->playlist_.isNull())
            return f->playlist_.size();
        struct stat st;
        return ::fstat(f->fd(), &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    };
    if (whence & AVSEEK_SIZE)
        return size();
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        to += f->pos_;
        break;
    case SEEK_END: {
        const int64_t end = size();
        if (end < 0)
            return end;
        to += end;
        break;
    }
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    f->pos_ = to;
    return to;
}

int LocalFile::openBeside(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    // The file this input reads: what it names lies within its bounds.
    LocalFile* owner = s->pb && s->pb->read_packet == read ? static_cast<LocalFile*>(s->pb->opaque) : nullptr;
    const Kind kind = (flags & AVIO_FLAG_WRITE) || !owner ? Kind::Other : kindOf(url);
    if (kind == Kind::Data)
        return ffmpegOpeners().open(s, pb, url, flags, options);
    if (kind == Kind::Other)
        return AVERROR(EPERM);
    // What the demuxer hands over is resolved already: taken as the file protocol takes it.
    const char* rest = url;
    av_strstart(url, "file:", &rest);
    const QString path = QString::fromUtf8(rest);
    Checked checked;
    Outcome outcome;
    std::unique_ptr<LocalFile> file = openAt(path, owner->bounds_, 1, checked, &outcome, nullptr);
    if (!file)
        return outcome == Outcome::Refused ? AVERROR(EPERM) : AVERROR(ENOENT);
    if (!file->makeReader(path, nullptr))
        return AVERROR(ENOMEM);
    file->owner_ = owner;
    file->interrupt_ = s->interrupt_callback;
    *pb = file.release()->io_;
    return 0;
}

int LocalFile::closeBeside(AVFormatContext* s, AVIOContext* pb)
{
    // Those opened above read through this class: each is its own reader's opaque.
    if (pb && pb->read_packet == read) {
        auto* file = static_cast<LocalFile*>(pb->opaque);
        if (file->owner_)
            delete file;
        return 0;
    }
    return ffmpegOpeners().close(s, pb);
}

} // namespace media::ff
