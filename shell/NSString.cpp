/*
 * File-kind tests that match the lower-cased end of a name against fixed suffix lists, plus the
 * date text used for file records.
 */
#include "shell/NSString.h"

#include "platform/foundation/Dates.h"

namespace NSString {

bool hasSuffixIn(const QString& name, std::initializer_list<const char*> suffixes)
{
    // Lowering the name once makes every match case-blind, since each listed suffix is written in
    // lower case.
    const QString lower = name.toLower();
    // Suffixes are tried in order and the first hit ends the search; an empty list gives false.
    for (const char* s : suffixes)
        if (lower.endsWith(QLatin1String(s)))
            return true;
    return false;
}

bool isMusic(const QString& name)
{
    return hasSuffixIn(name, {".mp3", ".wav", ".wma", ".vox", ".raw", ".ra", ".rm", ".opus", ".ogg", ".mpc",
                              ".m4p", ".m4a", ".au", ".aac", ".aiff"});
}

bool isVideo(const QString& name)
{
    return hasSuffixIn(name, {".mp4", ".mov", ".m4v", ".mpv", ".3gp", ".avi", ".asf", ".flv", ".mkv", ".wmv",
                              ".caff", ".m4a", ".mpeg", ".mpg", ".vob"});
}

bool isZip(const QString& name) { return hasSuffixIn(name, {".zip", ".zipx"}); }
bool isRar(const QString& name) { return hasSuffixIn(name, {".rar", ".cbr"}); }
bool isGzip(const QString& name) { return hasSuffixIn(name, {".gz", ".gz2"}); }
bool isTar(const QString& name) { return hasSuffixIn(name, {".tar", ".tar2"}); }
bool isPdf(const QString& name) { return hasSuffixIn(name, {".pdf"}); }
bool isHtml(const QString& name) { return hasSuffixIn(name, {".html", ".htm"}); }
// Plain ".txt" names also count here, beside ".rtf".
bool isRtf(const QString& name) { return hasSuffixIn(name, {".rtf", ".txt"}); }

QString stringConvertFromDate(const QDateTime& date)
{
    return fnd::formatDate(date, QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace NSString
