/*
 * Wraps VantorInternalAudioRecorderController as the only screen of a navigation stack with black
 * bars. The delegate and tint colours are kept here and copied into the inner screen when loadView
 * creates it, so they can be set before the view loads.
 */
#include "audio/VantorAudioRecorderController.h"

#include "audio/VantorInternalAudioRecorderController.h"
#include "platform/ui/Bars.h"

VantorAudioRecorderController::VantorAudioRecorderController(QObject* parent) : ui::NavigationController(nullptr, parent) {}

void VantorAudioRecorderController::setDelegate(VantorAudioRecorderControllerDelegate* d)
{
    delegate_ = d;
    // After loadView, a new delegate is passed straight to the inner screen as well.
    if (inner_)
        inner_->setDelegate(d);
}

void VantorAudioRecorderController::loadView()
{
    ui::NavigationController::loadView();
    // inner_ is a QPointer, so internalController returns null before loadView and after the inner
    // screen is destroyed.
    inner_ = new VantorInternalAudioRecorderController;
    inner_->setOuter(this);
    inner_->setDelegate(delegate_.get());
    inner_->setNormalTintColor(normalTintColor_);
    inner_->setRecordingTintColor(recordingTintColor_);
    inner_->setPlayingTintColor(playingTintColor_);
    setViewControllers({inner_.data()});
    navigationBar()->setTintColor(Qt::white);
    navigationBar()->setBarTintColor(Qt::black);
    navigationBar()->setTranslucent(false);
    navigationBar()->setBarStyle(ui::BarStyle::BlackTranslucent);
    setToolbarHidden(false);
    toolbar()->setTintColor(Qt::white);
    toolbar()->setBarTintColor(Qt::black);
}

VantorInternalAudioRecorderController* VantorAudioRecorderController::internalController() const
{
    return inner_;
}
