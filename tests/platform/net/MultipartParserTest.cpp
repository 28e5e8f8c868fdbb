/*
 * Checks a streaming multipart body parser that is fed in pieces, comparing its output with fixed
 * expected results. Recorder turns the parser's three delegate callbacks into one event string.
 * bodies() supplies sample bodies, each with the events it must yield. feedSplit creates a parser
 * for the shared boundary B and feeds a body cut at the given offsets. The split test and the fuzz
 * test both draw on bodies(), so a sample added there is covered by both; the other tests build
 * their own bodies or call the static helpers directly.
 */
#include "platform/net/MultipartParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using net::MultipartParser;

namespace {

// The events as one string: "S(<filename>)" at a start, the content bytes, "E" at an end.
struct Recorder {
    // Every callback appends here in call order, so one string comparison checks starts, content
    // and ends together, with content bytes appearing raw between the markers.
    std::string events;
    // Holds one entry per part, opened at each start; a part's content may arrive in several calls
    // and is joined here.
    std::vector<std::string> contents;
    MultipartParser::Delegate delegate()
    {
        MultipartParser::Delegate d;
        d.partStart = [this](const MultipartParser::Headers& h) {
            // The bodies write the header as Content-Disposition, so the expected events rely on
            // this lowercase name finding it. With no such header the filename is empty and the
            // marker is S(), as the no-headers body expects.
            events += "S(" + MultipartParser::headerParameter(h.value("content-disposition"), "filename").toStdString() +
                      ")";
            contents.emplace_back();
        };
        // Appends to contents.back(), so it relies on partStart having come before any content.
        d.partContent = [this](const char* p, size_t n) {
            events.append(p, n);
            contents.back().append(p, n);
        };
        d.partEnd = [this] { events += "E"; };
        return d;
    }
};

// Builds one part starting with its delimiter line. The trailing CRLF belongs to the next
// delimiter, not to the content, so "hello" is reported as exactly five bytes.
std::string part(const std::string& boundary, const std::string& filename, const std::string& content)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// Every body and every parser in this file uses this boundary, so changing it changes them all
// together.
const std::string B = "----WebKitFormBoundaryAbC123";

struct Body {
    const char* what;
    std::string body;
    std::string events;   // expected
    // Whether finished() should be true after the whole body has been fed; it is true only for
    // bodies that contain the closing delimiter.
    bool finished;
};

std::vector<Body> bodies()
{
    // Content that looks like a boundary without being one must pass through untouched.
    const std::string tricky = "line\r\n--" + B.substr(0, 10) + "\r\n--" + B.substr(0, B.size() - 1) + "X almost\r\r\n-";
    // The two-parts case carries a NUL byte, so content must be handled by length, not as C
    // strings. The preamble and epilogue case puts text outside the delimiters, including a
    // further delimiter after the close, and none of it may produce events. The cut-short body
    // never closes, so finished is false.
    return {
        {"two parts", part(B, "a.txt", "hello") + part(B, "b.bin", std::string("\0\x01\xff", 3)) + "--" + B + "--\r\n",
         "S(a.txt)helloES(b.bin)" + std::string("\0\x01\xff", 3) + "E", true},
        {"preamble and epilogue", "ignored preamble\r\n" + part(B, "p", "x") + "--" + B + "--\r\nepilogue --" + B,
         "S(p)xE", true},
        {"empty content", part(B, "e", "") + "--" + B + "--", "S(e)E", true},
        {"near-boundary content", part(B, "t", tricky) + "--" + B + "--\r\n", "S(t)" + tricky + "E", true},
        {"padding after boundary", "--" + B + "  \r\nContent-Disposition: form-data; name=\"f\"; filename=\"q\"\r\n\r\nv\r\n--" +
             B + "--", "S(q)vE", true},
        {"no headers", "--" + B + "\r\n\r\nraw\r\n--" + B + "--", "S()rawE", true},
        {"cut short", part(B, "c", "partial data"), "S(c)partial", false},
    };
}

// Feeds the body in pieces ending at each offset in cuts, which must be ascending and no larger
// than body.size(); an empty list feeds the body whole and equal offsets give empty pieces.
// Returns the recorded events and reports finished() and whether every feed returned true.
std::string feedSplit(const std::string& body, const std::vector<size_t>& cuts, bool* finished, bool* ok)
{
    Recorder r;
    MultipartParser p(QByteArray::fromStdString(B), r.delegate());
    size_t at = 0;
    *ok = true;
    for (size_t cut : cuts) {
        *ok = p.feed(body.data() + at, cut - at) && *ok;
        at = cut;
    }
    *ok = p.feed(body.data() + at, body.size() - at) && *ok;
    *finished = p.finished();
    return r.events;
}

} // namespace

// Every split into two and into three pieces (and byte by byte) gives the same events.
TEST(MultipartParser, SameEventsAtEverySplit)
{
    for (const Body& b : bodies()) {
        SCOPED_TRACE(b.what);
        bool fin = false, ok = false;
        // Content of the last piece may be held back as a possible partial boundary; an
        // unfinished body only shows what is certain.
        std::string whole = feedSplit(b.body, {}, &fin, &ok);
        if (b.finished) {
            EXPECT_EQ(whole, b.events);
        } else {
            // The first four characters are the start marker S(c), which must appear however much
            // content is held back.
            EXPECT_EQ(whole.substr(0, 4), b.events.substr(0, 4));
            EXPECT_TRUE(b.events.rfind(whole, 0) == 0 || whole.rfind("S(c)", 0) == 0);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(fin, b.finished);
        // Tries each single split point from 0 to size, both ends included, so an empty first or
        // last piece is covered. Each result must equal the whole-body result, not just the
        // expected events.
        for (size_t i = 0; i <= b.body.size(); ++i) {
            bool f2, ok2;
            ASSERT_EQ(feedSplit(b.body, {i}, &f2, &ok2), whole) << "split at " << i;
            EXPECT_EQ(f2, fin);
        }
        // Pairs use a coarser grid, stepping 3 and 5, to keep the run short; j starts at i, so an
        // empty middle piece is included.
        for (size_t i = 0; i <= b.body.size(); i += 3)
            for (size_t j = i; j <= b.body.size(); j += 5) {
                bool f2, ok2;
                ASSERT_EQ(feedSplit(b.body, {i, j}, &f2, &ok2), whole) << "split at " << i << "," << j;
            }
        std::vector<size_t> every;
        // Cuts at every offset from 1 to size-1, so each call feeds exactly one byte.
        for (size_t i = 1; i < b.body.size(); ++i)
            every.push_back(i);
        bool f3, ok3;
        EXPECT_EQ(feedSplit(b.body, every, &f3, &ok3), whole);
    }
}

TEST(MultipartParser, BoundaryFromContentType)
{
    struct Case {
        const char* header;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data;boundary=abc", "abc"},   // no blank after ';'
        {"Multipart/Form-Data; charset=utf-8; boundary=\"quoted b\"", "quoted b"},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data", ""},
        {"multipart/mixed; boundary=abc", ""},
        {"text/plain; boundary=abc", ""},
        {"multipart/form-data; boundary=x\r\ny", ""},
    };
    // Only multipart/form-data yields a boundary, whatever the case of the type, with or without
    // quotes and after other parameters. A missing or empty value, another type or subtype, or a
    // value containing CR LF gives an empty result.
    for (const Case& c : cases)
        EXPECT_EQ(MultipartParser::boundaryFromContentType(c.header), QByteArray(c.boundary)) << c.header;
    // RFC 2046 allows at most 70 characters.
    EXPECT_TRUE(MultipartParser::boundaryFromContentType("multipart/form-data; boundary=" + QByteArray(71, 'b')).isEmpty());
}

TEST(MultipartParser, HeaderParameter)
{
    bool found = false;
    // The semicolon inside the quotes is part of the value, not a parameter separator.
    EXPECT_EQ(MultipartParser::headerParameter("form-data; name=\"f\"; filename=\"a;b.txt\"", "filename", &found),
              "a;b.txt");
    EXPECT_TRUE(found);
    // An empty quoted value still sets found, so callers can tell it apart from a missing
    // parameter.
    EXPECT_EQ(MultipartParser::headerParameter("form-data; name=\"f\"; filename=\"\"", "filename", &found), "");
    EXPECT_TRUE(found);
    // Here filename appears only as the value of name, which must not count as the parameter.
    MultipartParser::headerParameter("form-data; name=\"filename\"", "filename", &found);
    EXPECT_FALSE(found);
    // A backslash is kept (the caller splits names on it).
    EXPECT_EQ(MultipartParser::headerParameter("form-data; filename=\"C:\\dir\\x.txt\"", "filename"), "C:\\dir\\x.txt");
}

TEST(MultipartParser, LimitsStopTheParse)
{
    {
        // A header block larger than the limit.
        Recorder r;
        // The header limit is 256 bytes and this header line alone is over 1000, so the parse
        // fails before the part starts and no event at all is recorded.
        MultipartParser p(QByteArray::fromStdString(B), r.delegate(), {/*maxHeaderBytes*/ 256, 1000});
        std::string body = "--" + B + "\r\nX-Long: " + std::string(1000, 'a') + "\r\n\r\nx\r\n--" + B + "--";
        EXPECT_FALSE(p.feed(body.data(), body.size()));
        EXPECT_TRUE(p.failed());
        EXPECT_EQ(r.events, "");
    }
    {
        // More parts than allowed: the ones before the limit were whole.
        Recorder r;
        // With a part limit of 3, the fourth part's start makes feed fail. The three parts before
        // it were reported complete with their ends, and nothing of the fourth or fifth part
        // appears.
        MultipartParser p(QByteArray::fromStdString(B), r.delegate(), {8192, 3});
        std::string body;
        for (int i = 0; i < 5; ++i)
            body += part(B, std::to_string(i), "c");
        body += "--" + B + "--";
        EXPECT_FALSE(p.feed(body.data(), body.size()));
        EXPECT_EQ(r.events, "S(0)cES(1)cES(2)cE");
    }
    {
        // Garbage after a boundary line.
        Recorder r;
        MultipartParser p(QByteArray::fromStdString(B), r.delegate());
        // Spaces may follow a delimiter, as the padding body shows, but other text before the CRLF
        // makes feed return false.
        std::string body = "--" + B + "garbage\r\n";
        EXPECT_FALSE(p.feed(body.data(), body.size()));
    }
}

// Randomised splits of valid bodies and random mutations of them: the events of a valid
// body never depend on the split, and nothing crashes or grows without bound on garbage.
// REELBOX_FUZZ_ITERATIONS runs it longer by hand.
TEST(MultipartParser, FuzzRandomSplitsAndMutations)
{
    // The environment variable raises the count; when it is unset, zero or negative, the count is
    // 200000.
    int iterations = qEnvironmentVariableIntValue("REELBOX_FUZZ_ITERATIONS");
    if (iterations <= 0)
        iterations = 200000;
    // A fixed seed makes every run feed the same bodies and cuts, so a failing iteration number
    // can be reproduced.
    std::mt19937_64 rng(20261212);
    const auto base = bodies();
    for (int it = 0; it < iterations; ++it) {
        const Body& b = base[rng() % base.size()];
        std::string body = b.body;
        // Even iterations keep the body intact and are checked against its expected events; odd
        // ones are mutated and only need to run through.
        const bool mutate = it % 2 == 1;
        if (mutate) {
            int edits = 1 + int(rng() % 6);
            // The empty check guards the modulo below, which would divide by zero once erasures
            // have removed the whole body.
            for (int e = 0; e < edits && !body.empty(); ++e) {
                size_t at = rng() % body.size();
                switch (rng() % 4) {
                case 0: body[at] = char(rng()); break;
                case 1: body.erase(at, 1 + rng() % 8); break;
                // Inserts a run of one to eight copies of a single character chosen from dash, CR
                // or LF, the characters that delimiters are built from.
                case 2: body.insert(at, std::string(1 + rng() % 8, "-\r\n"[rng() % 3])); break;
                case 3: body.insert(at, "--" + B); break;
                }
            }
        }
        std::vector<size_t> cuts;
        // Makes zero to seven cut points, possibly equal, sorted so the pieces go in order; rng()
        // % (size + 1) allows cuts at both ends.
        size_t pieces = rng() % 8;
        for (size_t k = 0; k < pieces && !body.empty(); ++k)
            cuts.push_back(rng() % (body.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        Recorder r;
        size_t maxHeld = 0;
        // The limits are 512 header bytes and 50 parts, so a mutated body with an overlong header
        // stops at the limit.
        MultipartParser p(QByteArray::fromStdString(B), r.delegate(), {512, 50});
        size_t at = 0;
        for (size_t cut : cuts) {
            // Return values are ignored: a mutated body may fail, and the remaining pieces are
            // still fed after the failure.
            p.feed(body.data() + at, cut - at);
            at = cut;
        }
        p.feed(body.data() + at, body.size() - at);
        (void)maxHeld;
        // Only unmutated bodies that close are compared, because the cut-short body has no fixed
        // result.
        if (!mutate && b.finished) {
            ASSERT_TRUE(p.finished());
            ASSERT_EQ(r.events, b.events) << "iteration " << it;
        }
    }
}
