/*
 * Keeps two registries of factories, held in function-local statics. The first maps a storyboard
 * name to its scene factories, their registration order and the initial identifier. The second
 * maps a nib name to a widget factory. Each instantiate or load call runs the factory again. An
 * unknown name is logged and yields null.
 */
#include "platform/ui/Scenes.h"

#include "platform/foundation/Log.h"

#include <QHash>
#include <QMutex>

namespace ui {

namespace {
struct Board {
    QHash<QString, Scenes::SceneFactory> scenes;
    QStringList order;
    QString initial;
};
QHash<QString, Board>& boards()
{
    static QHash<QString, Board> b;
    return b;
}
QHash<QString, Scenes::NibFactory>& nibs()
{
    static QHash<QString, Scenes::NibFactory> n;
    return n;
}
} // namespace

void Scenes::registerScene(const QString& storyboard, const QString& identifier, SceneFactory factory, bool initial)
{
    // operator[] creates the board on its first registration. Registering an identifier again
    // replaces its factory but keeps its original place in order.
    Board& b = boards()[storyboard];
    if (!b.scenes.contains(identifier))
        b.order << identifier;
    b.scenes[identifier] = std::move(factory);
    // The first scene registered becomes the initial one, unless a later registration passes
    // initial. With several such registrations, the last one wins.
    if (initial || b.initial.isEmpty())
        b.initial = identifier;
}

bool Scenes::hasStoryboard(const QString& storyboard) { return boards().contains(storyboard); }

ViewController* Scenes::instantiateInitialViewController(const QString& storyboard)
{
    auto it = boards().find(storyboard);
    if (it == boards().end() || it->initial.isEmpty()) {
        fnd::log(QStringLiteral("No storyboard named %1").arg(storyboard));
        return nullptr;
    }
    // The initial identifier always has an entry, but an empty factory stored under it yields null
    // rather than a call.
    return it->scenes.value(it->initial) ? it->scenes.value(it->initial)() : nullptr;
}

ViewController* Scenes::instantiateViewControllerWithIdentifier(const QString& storyboard, const QString& identifier)
{
    auto it = boards().find(storyboard);
    if (it == boards().end() || !it->scenes.contains(identifier)) {
        fnd::log(QStringLiteral("No scene %1 in storyboard %2").arg(identifier, storyboard));
        return nullptr;
    }
    return it->scenes.value(identifier)();
}

// An unknown storyboard gives an empty list.
QStringList Scenes::sceneIdentifiers(const QString& storyboard) { return boards().value(storyboard).order; }

// A second registration under the same name replaces the first.
void Scenes::registerNib(const QString& name, NibFactory factory) { nibs()[name] = std::move(factory); }

QWidget* Scenes::loadNibNamed(const QString& name)
{
    // A missing name yields an empty function, which is logged and reported as null.
    auto f = nibs().value(name);
    if (!f) {
        fnd::log(QStringLiteral("No nib named %1").arg(name));
        return nullptr;
    }
    return f();
}

bool Scenes::hasNib(const QString& name) { return nibs().contains(name); }

} // namespace ui
