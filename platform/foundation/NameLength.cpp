#include "platform/foundation/NameLength.h"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace fnd {

qsizetype utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

QString cutToBytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0, i = 0;
    while (i < text.size()) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const qsizetype b = QStringView(text).mid(i, n).toUtf8().size();
        if (bytes + b > maxBytes)
            break;
        bytes += b;
        i += n;
    }
    // A cut inside what a reader sees as one character (a letter and its marks, joined
    // emoji) goes back to its start, unless that character is all there is.
    if (i > 0 && i < text.size()) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(i);
        if (!graphemes.isAtBoundary()) {
            const qsizetype start = graphemes.toPreviousBoundary();
            if (start > 0)
                i = start;
        }
    }
    return text.left(i);
}

QString fitName(const QString& name, const QString& insert)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? fitParts(name.left(dot), insert, name.mid(dot)) : fitParts(name, insert, QString());
}

QString fitParts(QString stem, const QString& insert, QString tail)
{
    const bool hadTail = !tail.isEmpty();
    const qsizetype insertBytes = utf8Bytes(insert), tailBytes = utf8Bytes(tail);
    if (utf8Bytes(stem) + insertBytes + tailBytes <= kMaxNameBytes)
        return stem + insert + tail;
    const QString first = stem.left(stem.size() > 1 && stem[0].isHighSurrogate() && stem[1].isLowSurrogate() ? 2 : 1);
    if (utf8Bytes(first) + insertBytes + tailBytes <= kMaxNameBytes) {
        stem = cutToBytes(stem, kMaxNameBytes - insertBytes - tailBytes);
    } else {
        // The extension alone leaves no room: the name is cut at its end.
        stem = cutToBytes(stem, kMaxNameBytes - insertBytes - (hadTail ? 1 : 0));
        tail = cutToBytes(tail, kMaxNameBytes - insertBytes - utf8Bytes(stem));
    }
    if (stem.size() < first.size() || (hadTail && tail.isEmpty()))
        return {};
    return stem + insert + tail;
}

} // namespace fnd
