/*
 * Finds compiled-in resources under ":/" and keeps one process-wide record, behind a mutex, of
 * names asked for and not found. A name is skipped while any ExpectMissingResources guard covers
 * it, added to the noted list once, and logged once per run; takeMissingResources empties the list
 * but not the logged set, so a name missed again after a take is listed again without a second log
 * line.
 */
#include "platform/foundation/Resources.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <utility>

namespace fnd {

namespace {

struct Misses {
    QMutex mutex;
    QStringList noted;          // since the last take
    QSet<QString> logged;       // logged once per run
    // Keyed by each guard's id, so a guard's destructor removes only its own names; an empty list
    // covers every name.
    QMap<quint64, QStringList> expected;
    quint64 nextId = 1;
};

Misses& misses()
{
    static Misses m;
    return m;
}

void noteMissing(const QString& name)
{
    Misses& m = misses();
    QMutexLocker lock(&m.mutex);
    for (const QStringList& names : std::as_const(m.expected))
        if (names.isEmpty() || names.contains(name))
            return;
    if (!m.noted.contains(name))
        m.noted << name;
    if (!m.logged.contains(name)) {
        m.logged.insert(name);
        // The mutex is released before logging, so log runs without it held.
        lock.unlock();
        log(QStringLiteral("no resource named \"%1\"").arg(name));
    }
}

QString lookup(const QString& name)
{
    QString p = ":/" + (name.startsWith('/') ? name.mid(1) : name);
    return QFile::exists(p) ? p : QString();
}

QByteArray read(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QString resourcePath(const QString& name)
{
    QString p = lookup(name);
    if (p.isEmpty())
        noteMissing(name);
    return p;
}

QByteArray resourceData(const QString& name)
{
    return read(resourcePath(name));
}

QByteArray optionalResourceData(const QString& name)
{
    // lookup instead of resourcePath, so an absent name is not noted.
    return read(lookup(name));
}

QImage resourceImage(const QString& name)
{
    for (const char* suffix : {"", ".png", "@2x.png"}) {
        QString p = lookup(name + suffix);
        if (!p.isEmpty() && !p.endsWith(".svg")) {
            QImage img(p);
            if (!img.isNull()) {
                img.setText(QStringLiteral("name"), name);
                return img;
            }
        }
    }
    QString svg = lookup(name.endsWith(".svg") ? name : name + ".svg");
    if (!svg.isEmpty()) {
        QSvgRenderer r(svg);
        // A picture with no size of its own is drawn at 64 by 64.
        QSize size = r.defaultSize().isValid() ? r.defaultSize() : QSize(64, 64);
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        r.render(&p);
        p.end();
        img.setText(QStringLiteral("name"), name);
        return img;
    }
    noteMissing(name);
    return {};
}

void noteMissingResource(const QString& name)
{
    noteMissing(name);
}

QStringList missingResources()
{
    Misses& m = misses();
    QMutexLocker lock(&m.mutex);
    return m.noted;
}

QStringList takeMissingResources()
{
    Misses& m = misses();
    QMutexLocker lock(&m.mutex);
    return std::exchange(m.noted, {});
}

ExpectMissingResources::ExpectMissingResources(QStringList names)
{
    Misses& m = misses();
    QMutexLocker lock(&m.mutex);
    id_ = m.nextId++;
    m.expected.insert(id_, std::move(names));
}

ExpectMissingResources::~ExpectMissingResources()
{
    Misses& m = misses();
    QMutexLocker lock(&m.mutex);
    m.expected.remove(id_);
}

} // namespace fnd
