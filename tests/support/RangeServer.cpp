/*
 * Starts range_server.py under Python with a fresh served folder and request log, then reads the
 * port the script prints as its first output line. Tests put files into the folder, fetch them
 * through url(), and afterwards inspect two JSON-lines logs the script writes: the request log and
 * a ".sent" log beside it with one entry per finished answer. ok() holds only once a positive port
 * was read.
 */
#include "tests/support/RangeServer.h"

#include "tests/support/Python.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

RangeServer::RangeServer()
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("rangeserver"));
    root_ = dir + QStringLiteral("/files");
    QDir().mkpath(root_);
    log_ = dir + QStringLiteral("/requests.log");
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    proc_->start(testsupport::python3Program(),
                 {testsupport::sourcePath("tests/support/range_server.py"), root_, log_});
    // If Python does not start within 30 s, port_ stays 0 and ok() is false.
    if (!proc_->waitForStarted(30000))
        return;
    // A loaded machine can take a while to start Python.
    QElapsedTimer t;
    t.start();
    // Polls in 200 ms steps for up to 60 s, giving up early if the script exits before printing
    // its port.
    while (!proc_->canReadLine() && t.elapsed() < 60000 && proc_->state() == QProcess::Running)
        proc_->waitForReadyRead(200);
    // With no line read, readLine gives an empty array and toInt gives 0, so ok() stays false.
    port_ = proc_->readLine().trimmed().toInt();
}

RangeServer::~RangeServer()
{
    if (proc_) {
        proc_->kill();
        proc_->waitForFinished(3000);
    }
}

QString RangeServer::url(const QString& p) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(p); }

QString RangeServer::addRandomFile(const QString& name, qint64 n)
{
    QByteArray data(n, Qt::Uninitialized);
    auto* g = QRandomGenerator::global();
    // Each byte is the low 8 bits of one 32-bit draw.
    for (qint64 i = 0; i < n; ++i)
        data[i] = char(g->generate() & 0xff);
    const QString path = root_ + '/' + name;
    testsupport::writeFile(path, data);
    return sha256sum(path);
}

// A log not yet written gives an empty list, blank lines are skipped, and a line that is not a
// JSON object yields an empty object.
static QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

QList<QJsonObject> RangeServer::requests() const { return jsonLines(log_); }

int RangeServer::answered() const { return int(jsonLines(log_ + QStringLiteral(".sent")).size()); }

qint64 RangeServer::bytesSent() const
{
    qint64 n = 0;
    for (const QJsonObject& o : jsonLines(log_ + QStringLiteral(".sent")))
        n += o.value("sent").toInteger();
    return n;
}

QString sha256sum(const QString& path)
{
    auto r = testsupport::run(QStringLiteral("sha256sum"), {path});
    // On failure the returned text is an error message, so any comparison with a real hash fails
    // and shows why.
    if (!r.ok())
        return QStringLiteral("sha256sum failed (%1): %2").arg(r.exitCode).arg(QString::fromLocal8Bit(r.err));
    // The first 64 characters of sha256sum's output are the hex digest.
    return QString::fromLatin1(r.out.left(64));
}
