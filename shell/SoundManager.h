#pragma once
#include <QHash>
#include <QObject>
#include <QStringList>

class QSoundEffect;

// The shared sound-effect player: short sounds of "SoundManager.bundle", played once or
// looping. Without an audio output it stays silent. Main thread only; other threads
// reach it through fnd::mainAsync.
class SoundManager : public QObject {
    Q_OBJECT
public:
    static SoundManager& sharedManager();

    bool allowsBackgroundMusic() const { return allowsBackgroundMusic_; }
    void setAllowsBackgroundMusic(bool a) { allowsBackgroundMusic_ = a; }
    void prepareToPlay();
    // Plays a sound of the bundle by file name ("complete.wav"); a missing file or no
    // audio output plays nothing.
    void playSound_looping(const QString& name, bool looping);
    void stopAllSounds();

    // The sounds asked for so far, in order (whether or not a device played them).
    QStringList requestedSounds() const { return requested_; }
    bool hasAudioOutput() const;

private:
    SoundManager() = default;
    QSoundEffect* effect(const QString& name);
    QHash<QString, QSoundEffect*> effects_;
    QStringList requested_;
    bool allowsBackgroundMusic_ = false;
};
