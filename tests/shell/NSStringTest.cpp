/*
 * Checks the shell's string helpers against fixed inputs: file-kind predicates that judge a name
 * by its extension, and the short date texts and ISO 8601 parsing that StringUtils offers. Each
 * expectation is a table entry or a single call, so a change to a helper's accepted extensions or
 * formats shows up as one failing case.
 */
#include "shell/NSString.h"
#include "shell/StringUtils.h"

#include <gtest/gtest.h>

#include <QTimeZone>

TEST(NSString, KindTests)
{
    using Test = bool (*)(const QString&);
    // Every predicate shares one signature, so a single table can mix them; the cases show that
    // the extension decides in any letter case, and that a bare "mp3" with no dot before it is no
    // match.
    const struct {
        const char* name;
        Test test;
        bool expected;
    } cases[] = {
        {"A.MP3", NSString::isMusic, true},
        {"mp3", NSString::isMusic, false},
        {"song.m4a", NSString::isMusic, true},
        {"song.m4a", NSString::isVideo, true},
        {"clip.MKV", NSString::isVideo, true},
        {"clip.webm", NSString::isVideo, false},
        {"voice.opus", NSString::isMusic, true},
        {"a.zipx", NSString::isZip, true},
        {"a.zip.txt", NSString::isZip, false},
        {"comic.CBR", NSString::isRar, true},
        {"x.tar.gz", NSString::isGzip, true},
        {"x.tar.gz", NSString::isTar, false},
        {"x.tar", NSString::isTar, true},
        {"x.gz2", NSString::isGzip, true},
        {"doc.PDF", NSString::isPdf, true},
        {"page.htm", NSString::isHtml, true},
        {"page.shtml", NSString::isHtml, false},
        {"notes.TXT", NSString::isRtf, true},
        {"notes.rtf", NSString::isRtf, true},
        {"", NSString::isMusic, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.test(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(NSString, DateTexts)
{
    const QDateTime local(QDate(2024, 2, 29), QTime(7, 5, 59));
    // Seconds are dropped, not rounded: 07:05:59 gives 07:05, not 07:06.
    EXPECT_EQ(NSString::stringConvertFromDate(local), "2024-02-29 07:05");
    EXPECT_EQ(NSString::stringConvertFromDate(QDateTime()), "");
    EXPECT_EQ(StringUtils::getFileLastModified(local), "2024-02-29 07:05");
    EXPECT_EQ(StringUtils::getFileLastModified(QDateTime()), "");
}

TEST(StringUtils, ISO8601)
{
    const QDateTime utc(QDate(2023, 6, 1), QTime(12, 30, 0), QTimeZone::utc());
    // The expected text is built from the same UTC instant, so the comparison holds in whatever
    // local zone the formatter uses; 14:30+0200 names that same instant.
    const QString expected = StringUtils::getFileLastModified(utc);
    EXPECT_EQ(StringUtils::getFileLastModifiedISO8601("2023-06-01T12:30:00Z"), expected);
    EXPECT_EQ(StringUtils::getFileLastModifiedISO8601("2023-06-01T14:30:00+0200"), expected);
    EXPECT_EQ(StringUtils::getFileLastModifiedISO8601("2023-06-01T12:30:00.123Z"), "");
    EXPECT_EQ(StringUtils::getFileLastModifiedISO8601("2023-06-01 12:30"), "");
    EXPECT_EQ(StringUtils::getFileLastModifiedISO8601(""), "");
}
