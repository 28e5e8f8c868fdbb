/*
 * Checks how SpeedCalculator turns byte counts and rates into text, and how it derives a speed
 * from timestamped byte samples while keeping only the last ten. The helper at builds each sample
 * as a millisecond offset from one fixed start time.
 */
#include "DownloadManager/DownloadInfo.h"
#include "DownloadManager/SpeedCalculator.h"

#include <gtest/gtest.h>

namespace {
SpeedSlot at(qint64 ms, qint64 bytes)
{
    // Static, so every sample in every test shares the same origin and offsets compare directly.
    static const QDateTime t0 = QDateTime::currentDateTime();
    return SpeedSlot{t0.addMSecs(ms), bytes};
}
} // namespace

TEST(SpeedCalculator, SizeAndSpeedTexts)
{
    struct {
        quint64 n;
        const char* text;
    } sizes[] = {{0, "0"},          {1, "1 bytes"},          {1023, "1023 bytes"},        {1024, "1.0 KB"},
                 {1048575, "1024.0 KB"}, {1048576, "1.00 MB"}, {1073741823, "1024.00 MB"}, {1073741824, "1.000 GB"}};
    // Each case sits on a unit boundary, and the number of decimals grows with the unit.
    for (const auto& c : sizes)
        EXPECT_EQ(SpeedCalculator::formattedFileSize(c.n), c.text) << c.n;
    // Zero gives "0" here but an empty string from DownloadInfo.
    EXPECT_EQ(DownloadInfo::formattedFileSize(0), "");
    // Zero and negative rates give empty text, and 1023.6 rounds to 1024 while staying in B/s.
    struct {
        double s;
        const char* text;
    } speeds[] = {{0, ""}, {-5, ""}, {1023.6, " 1024 B/s"}, {1024, " 1.00 KB/s"}, {1048576 * 2.0, " 2.00 MB/s"}};
    for (const auto& c : speeds)
        EXPECT_EQ(SpeedCalculator::speedText(c.s), c.text) << c.s;
}

TEST(SpeedCalculator, SpeedOverTheLastTenSamples)
{
    SpeedCalculator c;
    c.setTotalBytes(10485760);
    c.addSlot(at(0, 1572864));
    // With one sample there is no speed yet, and the remaining time is -1.
    EXPECT_EQ(c.speed(), 0);
    EXPECT_EQ(c.timeRemaining(), -1);
    c.calculate();
    EXPECT_EQ(c.textStatus(), "1.50 MB/10.00 MB ");
    c.addSlot(at(1000, 1572864 + 2048));
    c.calculate();
    EXPECT_EQ(c.textStatus(), "1.50 MB/10.00 MB  2.00 KB/s");
    // After 12 samples the speed runs from the 3rd to the 12th.
    SpeedCalculator d;
    for (int i = 0; i < 12; ++i)
        d.addSlot(at(i * 1000, i < 2 ? 0 : qint64(i) * 100));
    EXPECT_EQ(d.queue().size(), 10);
    // The samples kept are those at 2 to 11 seconds: (1100 - 200) bytes over 9 s is 100 B/s.
    EXPECT_DOUBLE_EQ(d.speed(), (1100.0 - 200.0) / 9.0);
    // Two samples at the same moment: no speed, no division by zero.
    SpeedCalculator e;
    e.addSlot(at(5, 10));
    e.addSlot(at(5, 20));
    EXPECT_EQ(e.speed(), 0);
}
