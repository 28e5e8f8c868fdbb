/*
 * Checks the link parser against tables of HTML fragments and page addresses, comparing the found
 * addresses and file names, in page order, with the expected ones. The tables cover how links are
 * resolved against the page and cleaned, and which links count as files. They also cover inputs
 * that must give no record, or only names free of path parts. A last test checks that the same
 * input gives equal records and that the search engine's own links are skipped.
 */
#include "capture/DropBoxLinkParser.h"

#include <gtest/gtest.h>

namespace {

// Runs the shared parser on a page's HTML and that page's address, which relative links are
// resolved against.
QVariantList parse(const QString& html, const QString& base)
{
    return DropBoxLinkParser::sharedInstance().getListFiles_baseURL(html, base);
}

// Reduces records to their "urlStr" values so a case can compare them as one list; a record
// lacking the key gives an empty string.
QStringList urls(const QVariantList& l)
{
    QStringList out;
    for (const QVariant& v : l)
        out << v.toMap().value("urlStr").toString();
    return out;
}

QStringList names(const QVariantList& l)
{
    QStringList out;
    for (const QVariant& v : l)
        out << v.toMap().value("fileName").toString();
    return out;
}

// One table row: a label shown on failure, the input HTML and page address, and the expected
// addresses and names, matched index for index.
struct Case {
    const char* what;
    QString html;
    QString base;
    QStringList urls;
    QStringList names;
};

TEST(LinkParser, FindsFileLinksInPageOrder)
{
    // Relative links resolve against the page's folder, so "a/b%20c.pdf" on /x/y gives
    // /x/a/b%20c.pdf. The name is the decoded last path part, and the extension is read from the
    // path, not the query. A repeated name keeps its first link, and "\/" and "&amp;" are
    // unescaped before resolving.
    const std::vector<Case> cases = {
        {"root-relative link with query", "<a href=\"/media/clip.mp4?x=1\">", "https://h.localhost/dir/page.html",
         {"https://h.localhost/media/clip.mp4?x=1"}, {"clip.mp4"}},
        {"relative link, escaped name", "<a href='a/b%20c.pdf'>", "http://h.localhost/x/y",
         {"http://h.localhost/x/a/b%20c.pdf"}, {"b c.pdf"}},
        {"script is not a file", "<a href=\"dl/download.php?file=a.mp4\">", "http://h.localhost/", {}, {}},
        {"same name twice: first kept", "<a href='/a/song.mp3'><a href='/b/song.mp3'>", "http://h.localhost/p",
         {"http://h.localhost/a/song.mp3"}, {"song.mp3"}},
        {"space means no address", "<a href='/a b/c.mp3'>", "http://h.localhost/p", {}, {}},
        {"no slash means no address", "<a href='c.mp3'>", "http://h.localhost/p", {}, {}},
        {"doubled slashes collapse", "<a href='http://h.localhost//a//b.mp3'>", "http://x.localhost/",
         {"http://h.localhost/a/b.mp3"}, {"b.mp3"}},
        {"root-relative on a page without path", "<a href='/m/a.zip'>", "http://h.localhost",
         {"http://h.localhost/m/a.zip"}, {"a.zip"}},
        {"src attribute and escaped slashes", "<video src=\"http:\\/\\/v.localhost\\/clip.m4v\"></video>",
         "http://h.localhost/", {"http://v.localhost/clip.m4v"}, {"clip.m4v"}},
        {"src = with spaces and &amp;", "<img src = \"/i/p.pdf?a=1&amp;b=2\">", "http://h.localhost/",
         {"http://h.localhost/i/p.pdf?a=1&b=2"}, {"p.pdf"}},
        {"upper-case extension", "<a href='/D/REPORT.DOCX'>", "http://h.localhost/", {"http://h.localhost/D/REPORT.DOCX"},
         {"REPORT.DOCX"}},
        {"two links in order", "<a href='/b.rar'> <a href='/a.mov'>", "http://h.localhost/",
         {"http://h.localhost/b.rar", "http://h.localhost/a.mov"}, {"b.rar", "a.mov"}},
    };
    for (const Case& c : cases) {
        const QVariantList found = parse(c.html, c.base);
        EXPECT_EQ(urls(found), c.urls) << c.what;
        EXPECT_EQ(names(found), c.names) << c.what;
    }
}

TEST(LinkParser, HostileInputsNeverYieldBadRecords)
{
    // An extension counts only at the end of the last path part. An encoded slash or backslash
    // still splits the name, so "..%2F..%2Fetc.zip" is offered as "etc.zip" while the address
    // keeps its encoding.
    const std::vector<Case> cases = {
        // "src" inside an address stays as it is.
        {"src inside a path", "<a href=\"/src/clip.mp4\">", "http://h.localhost/", {"http://h.localhost/src/clip.mp4"},
         {"clip.mp4"}},
        {"src inside a host", "<a href='http://srcfiles.localhost/x/a.mp3'>", "http://h.localhost/",
         {"http://srcfiles.localhost/x/a.mp3"}, {"a.mp3"}},
        // The extension is the name's own, not any substring.
        {"extension inside the name", "<a href='/x/movie.mp4.html'>", "http://h.localhost/", {}, {}},
        {"extension in the host only", "<a href='http://a.ra.localhost/page'>", "http://h.localhost/", {}, {}},
        {"extension in a folder", "<a href='/clips.mp4/index'>", "http://h.localhost/", {}, {}},
        {"extension prefix", "<a href='/x/a.mp4x'>", "http://h.localhost/", {}, {}},
        // Decoded names never hold a path.
        {"encoded slash", "<a href='/x/..%2F..%2Fetc.zip'>", "http://h.localhost/", {"http://h.localhost/x/..%2F..%2Fetc.zip"},
         {"etc.zip"}},
        {"encoded dot dot", "<a href='/x/%2E%2E'>", "http://h.localhost/", {}, {}},
        {"encoded backslash", "<a href='/x/a%5C..%5Cb.mp3'>", "http://h.localhost/", {"http://h.localhost/x/a%5C..%5Cb.mp3"},
         {"b.mp3"}},
        // Only http(s) is offered.
        {"javascript scheme", "<a href='javascript:void(0)/a.mp4'>", "http://h.localhost/", {}, {}},
        {"data scheme", "<a href='data:video/mp4;base64,AAAA/a.mp4'>", "http://h.localhost/", {}, {}},
        {"file scheme", "<a href='file:///etc/a.mp3'>", "http://h.localhost/", {}, {}},
        {"ftp scheme", "<a href='ftp://f.localhost/a.mp3'>", "http://h.localhost/", {}, {}},
        {"empty html", "", "http://h.localhost/", {}, {}},
        {"quote soup", "''''\"\"\"//", "http://h.localhost/", {}, {}},
    };
    for (const Case& c : cases) {
        const QVariantList found = parse(c.html, c.base);
        EXPECT_EQ(urls(found), c.urls) << c.what;
        EXPECT_EQ(names(found), c.names) << c.what;
        for (const QString& n : names(found)) {
            // Checked on every case, whatever its table says: no name may hold a slash or
            // backslash or be a dot path.
            EXPECT_FALSE(n.contains('/') || n.contains('\\') || n == ".." || n == ".") << c.what;
        }
    }
}

TEST(LinkParser, SameHtmlSameRecords)
{
    const QString html = "<a href='/1.mp3'><img src='/2.pdf'><a href='https://www.google.com/x/3.mp4'>";
    const QVariantList a = parse(html, "http://h.localhost/p");
    EXPECT_EQ(a, parse(html, "http://h.localhost/p"));
    // The search engine's own links are its navigation.
    EXPECT_EQ(names(a), (QStringList{"1.mp3", "2.pdf"}));
}

} // namespace
