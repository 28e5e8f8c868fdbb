/*
 * Checks that ReadableFile::open and ReadableFile::openDevice accept only a regular file or a link
 * to one, and that every other target returns promptly with an error instead of blocking. Each
 * case is opened on its own thread so the test thread can poll for the result, and a writerless
 * pipe that stalls the open is reported rather than hanging the run.
 */
#include "platform/foundation/ReadableFile.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <future>
#include <unistd.h>

using fnd::files::ReadableFile;
namespace ts = testsupport;

// Only a regular file (or a link to one) is opened, and nothing else is waited on: a pipe
// with no writer, a link to one, a device, a folder. What was opened is read through its
// descriptor or as a device.
TEST(ReadableFile, OnlyARegularFileOpensAndNothingWaits)
{
    const QString dir = ts::makeTempDir("open");
    const QString file = ts::writeFile(dir + "/a.png", "picture bytes");
    ts::NamedPipe pipe(dir + "/pipe.png");
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(::symlink("a.png", QFile::encodeName(dir + "/link.png").constData()), 0);
    ASSERT_EQ(::symlink("pipe.png", QFile::encodeName(dir + "/pipelink.png").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + "/zero.png").constData()), 0);

    struct Case {
        QString path;
        bool opens, notRegular;
    } cases[] = {
        {file, true, false},           {dir + "/link.png", true, false}, {pipe.path(), false, true},
        {dir + "/pipelink.png", false, true}, {"/dev/zero", false, true}, {dir + "/zero.png", false, true},
        {dir, false, true},            {dir + "/missing.png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Running the open on another thread means a call stuck on the pipe shows up as a failed
        // wait here, not as a hung test.
        auto opening = std::async(std::launch::async, [&] { return ReadableFile::open(c.path); });
        const bool ended =
            ts::runUntil([&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(ended) << "the opening never ended";
        if (!ended)
            pipe.letGo();   // else the wait for it would never end
        const ReadableFile f = opening.get();
        // For the missing path neither flag is set, so a missing file is not counted as not
        // regular; its ENOENT code is checked after the loop.
        EXPECT_EQ(f.isOpen(), c.opens);
        EXPECT_EQ(f.isNotRegular(), c.notRegular);
        if (c.notRegular) {
            ASSERT_TRUE(f.error());
            EXPECT_EQ(f.error()->description, c.path + " is not a regular file");
        }
        if (c.opens) {
            char buf[64] = {};
            // 13 is the byte length of "picture bytes". pread at offset 0 reads through the
            // returned descriptor, and info().st_size must give the same size.
            EXPECT_EQ(::pread(f.fd(), buf, sizeof buf, 0), 13);
            EXPECT_EQ(QByteArray(buf), "picture bytes");
            EXPECT_EQ(f.info().st_size, 13);
        }
    }
    ASSERT_TRUE(ReadableFile::open(dir + "/missing.png").error());
    EXPECT_EQ(ReadableFile::open(dir + "/missing.png").error()->code, ENOENT);

    fnd::ErrorRef error;
    std::unique_ptr<QFile> device = ReadableFile::openDevice(dir + "/link.png", &error);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->readAll(), "picture bytes");
    // openDevice applies the same regular-file rule, returns null and fills the error
    // out-parameter.
    EXPECT_FALSE(ReadableFile::openDevice(pipe.path(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, pipe.path() + " is not a regular file");
}
