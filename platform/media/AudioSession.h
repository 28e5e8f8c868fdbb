#pragma once
#include <QString>
#include <mutex>

namespace media {

// The shared audio session: keeps category, mode, the active flag and the loudspeaker
// override, and nothing else (the desktop's own mixer decides where sound goes).
class AudioSession {
public:
    // What a feature changes while it records, to be put back afterwards.
    struct State {
        QString category;
        int options = 0;
        QString mode;
        bool active = false;
        bool defaultToSpeaker = false;
    };

    static AudioSession& sharedInstance();

    static inline const QString CategoryAmbient = QStringLiteral("AVAudioSessionCategoryAmbient");
    static inline const QString CategorySoloAmbient = QStringLiteral("AVAudioSessionCategorySoloAmbient");
    static inline const QString CategoryPlayback = QStringLiteral("AVAudioSessionCategoryPlayback");
    static inline const QString CategoryRecord = QStringLiteral("AVAudioSessionCategoryRecord");
    static inline const QString CategoryPlayAndRecord = QStringLiteral("AVAudioSessionCategoryPlayAndRecord");
    static inline const QString ModeDefault = QStringLiteral("AVAudioSessionModeDefault");
    static inline const QString ModeVoiceChat = QStringLiteral("AVAudioSessionModeVoiceChat");
    static inline const QString ModeVideoRecording = QStringLiteral("AVAudioSessionModeVideoRecording");
    static inline const QString ModeMeasurement = QStringLiteral("AVAudioSessionModeMeasurement");
    // Posted (default centre) when another program takes the sound and gives it back,
    // with {InterruptionTypeKey: 1 began / 0 ended}, and when the output route changes.
    static inline const QString InterruptionNotification = QStringLiteral("AVAudioSessionInterruptionNotification");
    static inline const QString InterruptionTypeKey = QStringLiteral("AVAudioSessionInterruptionTypeKey");
    enum InterruptionType { InterruptionEnded = 0, InterruptionBegan = 1 };
    static inline const QString RouteChangeNotification = QStringLiteral("AVAudioSessionRouteChangeNotification");
    enum CategoryOption { OptionNone = 0, OptionMixWithOthers = 1, OptionDuckOthers = 2, OptionDefaultToSpeaker = 8 };

    QString category() const;
    int categoryOptions() const;
    bool setCategory(const QString& category, int options = OptionNone);
    QString mode() const;
    bool setMode(const QString& mode);
    bool isActive() const;
    bool setActive(bool active);
    // The loudspeaker as the default route of a recording category: remembered, no effect.
    bool overrideCategoryDefaultToSpeaker() const;
    bool setOverrideCategoryDefaultToSpeaker(bool on);

    State saveState() const;
    void restoreState(const State& state);

private:
    AudioSession() = default;
    mutable std::mutex m_;
    QString category_ = CategorySoloAmbient;
    int options_ = OptionNone;
    QString mode_ = ModeDefault;
    bool active_ = false;
    bool defaultToSpeaker_ = false;
};

} // namespace media
