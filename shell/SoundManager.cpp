/*
 * Plays bundled sound effects from a cache of QSoundEffect objects keyed by file name, each
 * created on first request and owned by the single manager. Each play request is recorded in
 * requested_ before the output check, so the list grows even where nothing plays.
 */
#include "shell/SoundManager.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

SoundManager& SoundManager::sharedManager()
{
    // Allocated once and never deleted, so it lasts the whole process.
    static SoundManager* m = new SoundManager;
    return *m;
}

bool SoundManager::hasAudioOutput() const { return !QMediaDevices::defaultAudioOutput().isNull(); }

QSoundEffect* SoundManager::effect(const QString& name)
{
    auto it = effects_.find(name);
    if (it != effects_.end())
        return *it;
    const QString path = fnd::resourcePath(QStringLiteral("SoundManager.bundle/") + name);
    QSoundEffect* e = nullptr;
    if (!path.isEmpty()) {
        e = new QSoundEffect(this);
        e->setSource(QUrl(QStringLiteral("qrc") + path));
    }
    // A missing resource is cached as null too, so later requests skip the lookup and return null.
    effects_.insert(name, e);
    return e;
}

void SoundManager::prepareToPlay()
{
    if (!hasAudioOutput())
        return;
    effect(QStringLiteral("complete.wav"));
    effect(QStringLiteral("error.wav"));
}

void SoundManager::playSound_looping(const QString& name, bool looping)
{
    requested_ << name;
    if (!hasAudioOutput())
        return;
    QSoundEffect* e = effect(name);
    if (!e)
        return;
    e->setLoopCount(looping ? QSoundEffect::Infinite : 1);
    e->play();
}

void SoundManager::stopAllSounds()
{
    for (QSoundEffect* e : std::as_const(effects_))
        if (e)
            e->stop();
}
