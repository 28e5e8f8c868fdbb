#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>
#include <vector>

namespace {

// Misses are noted once each, from any thread; what is there, what a caller expects to be
// absent and a language without a table are not.
TEST(Resources, NotesEachNameAskedForAndNotFound)
{
    fnd::takeMissingResources();
    EXPECT_FALSE(fnd::resourceImage("DropBoxBrowser.bundle/images/file-check").isNull());
    EXPECT_FALSE(fnd::resourcePath("SoundManager.bundle/complete.wav").isEmpty());
    EXPECT_EQ(fnd::localizedString("No such key", "NoSuchTable"), "No such key");
    EXPECT_TRUE(fnd::optionalResourceData("no/such.strings").isEmpty());
    EXPECT_TRUE(fnd::missingResources().isEmpty()) << fnd::missingResources().join(", ").toStdString();

    {
        const fnd::ExpectMissingResources expected({"absent/picture"});
        EXPECT_TRUE(fnd::resourceImage("absent/picture").isNull());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([i] {
                for (int n = 0; n < 50; ++n) {
                    fnd::resourceImage(QStringLiteral("absent/in-thread-%1").arg(i));
                    fnd::resourceData(QStringLiteral("absent/data"));
                }
            });
        for (auto& t : threads)
            t.join();
    }
    QStringList missing = fnd::takeMissingResources();
    missing.sort();
    EXPECT_EQ(missing, (QStringList{"absent/data", "absent/in-thread-0", "absent/in-thread-1", "absent/in-thread-2",
                                    "absent/in-thread-3"}));
    EXPECT_TRUE(fnd::missingResources().isEmpty());

    {
        const fnd::ExpectMissingResources anything;
        fnd::resourcePath("absent/sound.wav");
    }
    fnd::resourcePath("absent/after-the-scope.wav");
    EXPECT_EQ(fnd::takeMissingResources(), QStringList{"absent/after-the-scope.wav"});
}

// Asks for an absent picture: run on its own by the test below, which expects it to fail.
TEST(Resources, DISABLED_AsksForAnAbsentPicture)
{
    fnd::resourceImage(QStringLiteral("absent/%1").arg("computed-name"));
}

// A test during which the program asked for a name it does not have fails, naming it: the
// verdict on that very test says what was missing (the log's own line about it does not count).
TEST(Resources, ATestThatMissesAPictureFails)
{
    const QString report = testsupport::makeTempDir("report") + "/report.json";
    const testsupport::ProcessResult child =
        testsupport::run(QCoreApplication::applicationFilePath(),
                         {"--gtest_filter=Resources.DISABLED_AsksForAnAbsentPicture", "--gtest_also_run_disabled_tests",
                          "--gtest_output=json:" + report});
    const std::string out = (child.out + child.err).toStdString();
    EXPECT_EQ(child.exitCode, 1) << out;
    QJsonObject test;
    for (const QJsonValue suite : QJsonDocument::fromJson(testsupport::readFile(report)).object()["testsuites"].toArray())
        for (const QJsonValue t : suite.toObject()["testsuite"].toArray())
            if (t.toObject()["name"].toString() == "DISABLED_AsksForAnAbsentPicture")
                test = t.toObject();
    ASSERT_FALSE(test.isEmpty()) << out;
    const QJsonArray failures = test["failures"].toArray();
    ASSERT_EQ(failures.size(), 1) << out;
    EXPECT_TRUE(failures[0].toObject()["failure"].toString().contains("\"absent/computed-name\"")) << out;
}

} // namespace
