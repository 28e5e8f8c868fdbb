#include "platform/foundation/Resources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace fnd {

QString resourcePath(const QString& name)
{
    QString p = ":/" + (name.startsWith('/') ? name.mid(1) : name);
    return QFile::exists(p) ? p : QString();
}

QByteArray resourceData(const QString& name)
{
    QString p = resourcePath(name);
    if (p.isEmpty())
        return {};
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage resourceImage(const QString& name)
{
    for (const char* suffix : {"", ".png", "@2x.png"}) {
        QString p = resourcePath(name + suffix);
        if (!p.isEmpty() && !p.endsWith(".svg")) {
            QImage img(p);
            if (!img.isNull()) {
                img.setText(QStringLiteral("name"), name);
                return img;
            }
        }
    }
    QString svg = resourcePath(name.endsWith(".svg") ? name : name + ".svg");
    if (!svg.isEmpty()) {
        QSvgRenderer r(svg);
        QSize size = r.defaultSize().isValid() ? r.defaultSize() : QSize(64, 64);
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        r.render(&p);
        p.end();
        img.setText(QStringLiteral("name"), name);
        return img;
    }
    return {};
}

} // namespace fnd
