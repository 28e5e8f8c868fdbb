// "Record Audio" with a synthetic microphone (a tone): one click on the record button
// starts a take, the next (on the stop picture) ends it and the screen goes home; the take
// is an M4A in Documents, probed with ffprobe, and "File" lists it.
#include "tests/launch/JourneyFixture.h"

#include "audio/RecorderView.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "shell/Utils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

class RecordAudioJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        media::AudioRecorder::setInputFactory(
            [] { return media::AudioInput::tone(440, 0.5, 0, media::AudioInput::Pacing::RealTime); });
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        media::AudioRecorder::setInputFactory({});
    }
};

QStringList takes() { return QDir(Utils::documentPath()).entryList({"VoiceRecorded_*.m4a"}, QDir::Files, QDir::Time); }

TEST_F(RecordAudioJourney, RecordStopAndFindTheTakeInFile)
{
    const QStringList before = takes();
    ASSERT_TRUE(journey::click("Record Audio"));
    auto* recorder = dynamic_cast<RecorderView*>(topScreen());
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(journey::click("player_record"));
    // A second of the stopwatch, then the button, now showing stop, ends the take.
    ui::Label* time = recorder->lblTimeCount();
    EXPECT_TRUE(testsupport::runUntil([&] { return time->text() >= "00:01"; }, 30s)) << time->text().toStdString();
    ASSERT_TRUE(journey::click("player_stop"));
    // The finished take sends the screen home.
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }, 30s)) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << ui::AlertView::topAlert()->message().toStdString();

    QStringList added = takes();
    for (const QString& t : before)
        added.removeAll(t);
    ASSERT_EQ(added.size(), 1) << added.join(", ").toStdString();
    const QString take = Utils::documentPath() + "/" + added.first();
    const QJsonObject probe = QJsonDocument::fromJson(testsupport::ffprobeJson(take)).object();
    const QJsonObject audio = probe.value("streams").toArray().first().toObject();
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    EXPECT_GE(probe.value("format").toObject().value("duration").toString().toDouble(), 0.9);

    // "File" lists the take; Back leads home.
    ASSERT_TRUE(journey::click("File"));
    EXPECT_TRUE(journey::waitFor(added.first())) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// In either layout the microphone, the stopwatch and the record button stand in the middle
// of the window's width.
class RecordAudioLayout : public RecordAudioJourney, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        launch(GetParam());
    }
};

TEST_P(RecordAudioLayout, ControlsStandInTheMiddleOfTheWindow)
{
    ASSERT_TRUE(journey::click("Record Audio"));
    auto* recorder = dynamic_cast<RecorderView*>(topScreen());
    ASSERT_TRUE(recorder);
    const journey::Target button = journey::waitFor("player_record");
    ASSERT_TRUE(button);
    QWidget* window = journey::window();
    const auto middle = [window](QWidget* w) { return w->mapTo(window, w->rect().center()).x(); };
    ASSERT_TRUE(testsupport::runUntil([&] { return recorder->view()->width() == window->width(); }));
    const int centre = window->width() / 2;
    EXPECT_NEAR(middle(button.widget), centre, 6);
    EXPECT_NEAR(middle(recorder->lblTimeCount()), centre, 6);
}

INSTANTIATE_TEST_SUITE_P(PhoneAndTablet, RecordAudioLayout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tablet" : "Phone"; });

} // namespace
