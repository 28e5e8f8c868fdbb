#include "platform/system/DesktopHandoff.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace sys {

// One hand-off: the handler checks, one type at a time, then the opener.
struct HandoffRun : std::enable_shared_from_this<HandoffRun> {
    DesktopHandoff* owner = nullptr;
    DesktopHandoff::Done done;
    QString argument;     // the opener's one argument
    QString what;         // for the log: a file's path, an address's scheme
    QStringList types;    // handler types still to ask about
    bool reported = false;

    void report(bool opened)
    {
        if (reported)
            return;
        reported = true;
        --owner->pending_;
        if (!opened)
            fnd::log(QStringLiteral("the desktop opened nothing for %1").arg(what));
        // Always later than the caller's own call, and always on the main queue.
        fnd::mainAsync([d = std::move(done), opened] {
            if (d)
                d(opened);
        });
    }

    static QProcess* process(const QString& program, const QStringList& args, bool readOutput)
    {
        auto* p = new QProcess;
        p->setProgram(program);
        p->setArguments(args);
        // The application the opener starts must not hold our pipes.
        p->setStandardInputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        if (!readOutput)
            p->setStandardOutputFile(QProcess::nullDevice());
        return p;
    }

    void askNextType()
    {
        if (types.isEmpty()) {
            report(false);
            return;
        }
        const QString type = types.takeFirst();
        QProcess* p = process(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}, true);
        auto self = shared_from_this();
        QObject::connect(p, &QProcess::finished, p, [self, p](int code, QProcess::ExitStatus status) {
            const bool found = status == QProcess::NormalExit && code == 0 && !p->readAllStandardOutput().trimmed().isEmpty();
            p->deleteLater();
            if (found)
                self->open();
            else
                self->askNextType();
        });
        QObject::connect(p, &QProcess::errorOccurred, p, [self, p](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            p->deleteLater();
            // No way to ask: the opener itself decides.
            self->open();
        });
        p->start();
    }

    void open()
    {
        QProcess* p = process(QStringLiteral("xdg-open"), {argument}, false);
        auto self = shared_from_this();
        ++owner->running_;
        QObject::connect(p, &QProcess::finished, p, [self, p](int code, QProcess::ExitStatus status) {
            --self->owner->running_;
            self->report(status == QProcess::NormalExit && code == 0);
            p->deleteLater();
        });
        QObject::connect(p, &QProcess::errorOccurred, p, [self, p](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            --self->owner->running_;
            self->report(false);
            p->deleteLater();
        });
        // Some desktops' openers run as long as the application they started: one still
        // running after a moment has found one.
        QTimer::singleShot(owner->settleMs(), p, [self] { self->report(true); });
        p->start();
    }
};

DesktopHandoff& DesktopHandoff::shared()
{
    static DesktopHandoff h;
    return h;
}

void DesktopHandoff::openUrl(const QUrl& url, Done done)
{
    if (url.isLocalFile()) {
        openFile(url.toLocalFile(), std::move(done));
        return;
    }
    start(false, QString(), url, std::move(done));
}

void DesktopHandoff::openFile(const QString& path, Done done)
{
    start(true, path, QUrl(), std::move(done));
}

void DesktopHandoff::start(bool file, const QString& path, const QUrl& url, Done done)
{
    if (!fnd::isMainThread()) {
        fnd::mainAsync([this, file, path, url, done = std::move(done)]() mutable { start(file, path, url, std::move(done)); });
        return;
    }
    auto run = std::make_shared<HandoffRun>();
    run->owner = this;
    run->done = std::move(done);
    ++pending_;
    if (file) {
        run->what = path;
        const QFileInfo info(path);
        if (!info.isFile()) {
            run->report(false);
            return;
        }
        run->argument = info.absoluteFilePath();
        // The file's own type first, then the types it is a kind of (a script is text).
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        run->types << type.name();
        for (const QString& parent : type.allAncestors())
            if (parent != QLatin1String("application/octet-stream"))
                run->types << parent;
        run->askNextType();
        return;
    }
    run->what = url.scheme() + QStringLiteral(": address");
    if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty()) {
        run->report(false);
        return;
    }
    run->argument = url.toString(QUrl::FullyEncoded);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // A browser may be the desktop's fallback without being registered for the scheme.
        run->open();
        return;
    }
    // Only a program made for the scheme (a mail program for mailto:) can take it; a
    // browser the opener falls back on cannot.
    run->types << QStringLiteral("x-scheme-handler/") + scheme;
    run->askNextType();
}

} // namespace sys
