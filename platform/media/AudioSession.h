#pragma once
#include <QString>
#include <mutex>

namespace media {

// The shared audio session: keeps category, mode and the active flag, and nothing else.
class AudioSession {
public:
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
    enum CategoryOption { OptionNone = 0, OptionMixWithOthers = 1, OptionDuckOthers = 2, OptionDefaultToSpeaker = 8 };

    QString category() const;
    int categoryOptions() const;
    bool setCategory(const QString& category, int options = OptionNone);
    QString mode() const;
    bool setMode(const QString& mode);
    bool isActive() const;
    bool setActive(bool active);

private:
    AudioSession() = default;
    mutable std::mutex m_;
    QString category_ = CategorySoloAmbient;
    int options_ = OptionNone;
    QString mode_ = ModeDefault;
    bool active_ = false;
};

} // namespace media
