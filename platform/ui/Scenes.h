#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace ui {

class ViewController;

// Storyboards and nibs by name: each subsystem registers the scenes it provides (at
// start-up, in code) and screens instantiate them by name, as they would load a
// storyboard or a nib. A storyboard is a named set of scenes with one initial scene.
class Scenes {
public:
    using SceneFactory = std::function<ViewController*()>;
    using NibFactory = std::function<QWidget*()>;

    static void registerScene(const QString& storyboard, const QString& identifier, SceneFactory factory,
                              bool initial = false);
    static bool hasStoryboard(const QString& storyboard);
    // A new controller for the storyboard's initial scene, or null when none is registered.
    static ViewController* instantiateInitialViewController(const QString& storyboard);
    static ViewController* instantiateViewControllerWithIdentifier(const QString& storyboard, const QString& identifier);
    static QStringList sceneIdentifiers(const QString& storyboard);

    static void registerNib(const QString& name, NibFactory factory);
    static QWidget* loadNibNamed(const QString& name);
    static bool hasNib(const QString& name);
};

} // namespace ui
