/*
 * Shows a 3×4 grid of live camera tiles, each with its own filter, so the user can pick one.
 * viewDidLoad builds the grid hidden behind a spinner. viewDidAppear wires the camera through one
 * shared scale filter into every tile, starts capture, sets the facing, and then reveals either
 * the grid or a "No camera found" label. Tapping a tile reports its index, held in the tag, to the
 * delegate. Cancel or Escape reports a cancel. Both paths dismiss the chooser and stop the camera,
 * and the destructor stops it as well.
 */
#include "capture/SCameraChooseFilterViewController.h"

#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"

#include <QLabel>
#include <QShortcut>
#include <cmath>

namespace {
// Room above the grid, and below it for Cancel (a gap, the button, a margin).
constexpr int kGridTop = 40;
// Room below the grid is 47 px: a 5 px gap, the 32 px button and a 10 px margin.
constexpr float kCancelRoom = 5.0f + 32.0f + 10.0f;
} // namespace

SCameraChooseFilterViewController::SCameraChooseFilterViewController() = default;

// Capture is stopped here too, for when the controller goes without closeView.
SCameraChooseFilterViewController::~SCameraChooseFilterViewController()
{
    if (videoCamera_)
        videoCamera_->stopCameraCapture();
}

void SCameraChooseFilterViewController::setupCamera()
{
    // A subscriber of the one shared camera, never a second opening of the device.
    videoCamera_ = cap::VideoCamera::initWithSessionPreset(cap::SessionPreset::P640x480);
}

void SCameraChooseFilterViewController::startCamera()
{
    if (videoCamera_)
        videoCamera_->startCameraCapture();
}

void SCameraChooseFilterViewController::stopCamera()
{
    if (videoCamera_)
        videoCamera_->stopCameraCapture();
}

QSize SCameraChooseFilterViewController::tilePixelSize() const
{
    // At a screen scale of 2, a 94 pt tile is 188×188 pixels; the size is never below 1.
    const int px = std::max(1, int(std::lround(size_ * fnd::Device::screenScale())));
    return {px, px};
}

void SCameraChooseFilterViewController::viewDidLoad()
{
    setupUI();
    startLoading();
}

void SCameraChooseFilterViewController::viewDidAppear(bool)
{
    // Both steps run on each appearance, but setupFilter builds the pipeline only once.
    setupFilter();
    setupCameraPosition();
}

void SCameraChooseFilterViewController::setupUI()
{
    ui::View* v = view();
    v->setBackgroundColor(Qt::black);
    const QSizeF screen = fnd::Device::screenSize();
    // A screen 320 wide gives (320 − 20) / 3 = 100 per tile.
    size_ = std::floor((float(screen.width()) - 20.0f) / 3.0f);
    // Four rows of a third of the width run past a tall window's bottom (a tablet's):
    // the tiles shrink until the grid and Cancel fit under each other.
    const float fitting = std::floor((float(screen.height()) - kGridTop - 15.0f - kCancelRoom) / 4.0f);
    // On a 320×480 screen, the fitting size is floor((480 − 40 − 15 − 47) / 4) = 94, so the tiles
    // become 94.
    size_ = std::max(1.0f, std::min(size_, fitting));
    const int s = int(size_);
    // Three tiles with two 5 px gaps across; four tiles with three gaps down, giving 4·s + 15.
    const int gridWidth = 3 * s + 10;
    vHolder_ = new ui::View(v);
    vHolder_->setBackgroundColor(Qt::transparent);
    // The grid is centred, but never closer than 5 px to the left edge.
    vHolder_->setGeometry(std::max(5, (int(screen.width()) - gridWidth) / 2), kGridTop, gridWidth, 4 * s + 15);
    for (int i = 0; i < 12; ++i) {
        auto* holder = new ui::Control(vHolder_);
        // Tile i goes in column i % 3 and row i / 3, on a step of s + 5; tile 7 lands at (s + 5,
        // 2·(s + 5)).
        holder->setGeometry((i % 3) * (s + 5), (i / 3) * (s + 5), s, s);
        auto* caption = new QLabel(cap::filterName(i), holder);
        caption->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,120); font-size: 10px;"));
        caption->setAlignment(Qt::AlignCenter);
        caption->setGeometry(0, s - 16, s, 16);
        // holders_ is indexed by filter number, which setupFilter passes on to each tile's tag.
        holders_[size_t(i)] = holder;
    }
    auto* cancel = new ui::Button(ui::ButtonType::System, v);
    cancel->setTitle_forState(QStringLiteral("Cancel"), ui::StateNormal);
    // bottom() + 1 is the first row below the grid, so Cancel sits 5 px under it.
    cancel->setGeometry(vHolder_->x(), vHolder_->geometry().bottom() + 1 + 5, 80, 32);
    cancel->addAction([this](ui::Control*) { touchCancel(); }, ui::TouchUpInside);
    // Escape is Cancel's key while the chooser is in front.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), v);
    connect(escape, &QShortcut::activated, this, [this] {
        // Escape acts only while the chooser is presented.
        if (presentingViewController())
            touchCancel();
    });
    vActivity_ = new ui::ActivityIndicatorView(ui::ActivityIndicatorStyle::White, v);
    vActivity_->setGeometry(v->width() / 2 - 20, 200, 40, 40);
    // The label exists only without a camera; its presence later skips the filter setup and stands
    // in for the tiles.
    if (!cap::CameraDevice::shared().hasCamera()) {
        lblNoCamera_ = makeNoCameraLabel(v, vHolder_->geometry());
    }
}

ui::Label* SCameraChooseFilterViewController::makeNoCameraLabel(QWidget* parent, const QRect& frame)
{
    auto* label = new ui::Label(parent);
    label->setGeometry(frame);
    label->setTextColor(Qt::white);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setText(QStringLiteral("No camera found"));
    // It stays hidden until stopLoading shows it.
    label->hide();
    return label;
}

void SCameraChooseFilterViewController::startLoading()
{
    if (vHolder_)
        vHolder_->hide();
    if (vActivity_)
        vActivity_->startAnimating();
}

void SCameraChooseFilterViewController::stopLoading()
{
    // Without a camera there is nothing to choose: the text stands where the tiles would.
    if (lblNoCamera_)
        lblNoCamera_->show();
    else if (vHolder_)
        vHolder_->show();
    if (vActivity_)
        vActivity_->stopAnimating();
}

void SCameraChooseFilterViewController::setupFilter()
{
    // Setup runs once, and not at all without a camera.
    if (isSetupFilter_ || lblNoCamera_)
        return;
    // One scaled copy feeds every tile: the filters work on tile-sized pictures.
    scale_ = std::make_shared<cap::ScaleFilter>(tilePixelSize());
    for (int i = 0; i < 12; ++i)
        setupView_withFilter(holders_[size_t(i)], i);
    // The camera is attached only after every tile is wired to the scale filter.
    if (videoCamera_)
        videoCamera_->addTarget(scale_);
    isSetupFilter_ = true;
    startCamera();
}

void SCameraChooseFilterViewController::setupView_withFilter(ui::View* holder, int index)
{
    if (!holder)
        return;
    auto* preview = new cap::PreviewView(holder);
    preview->setGeometry(0, 0, int(size_), int(size_));
    // Lowered beneath the caption, so the filter name stays visible on top of the picture.
    preview->lower();
    preview->show();
    previews_[size_t(index)] = preview;
    // scale_ is always a ScaleFilter, made in setupFilter just before this runs.
    auto* scale = static_cast<cap::ScaleFilter*>(scale_.get());
    // Index 0, and any index at or past cap::FilterCount, shows the scaled picture unfiltered.
    if (index >= 1 && index < cap::FilterCount) {
        auto filter = std::make_shared<cap::FilterNode>(index, 1);
        filter->addTarget(preview->target());
        scale->addTarget(filter);
        filters_.push_back(filter);
    } else {
        scale->addTarget(preview->target());
    }
    // The tag carries the filter index to didTapOnFilter.
    holder->setTag(index);
    if (auto* control = qobject_cast<ui::Control*>(holder))
        control->addAction([this, holder](ui::Control*) { didTapOnFilter(holder); }, ui::TouchUpInside);
}

void SCameraChooseFilterViewController::setupCameraPosition()
{
    if (videoCamera_) {
        // The facing is switched only when it differs from the one wanted.
        if (videoCamera_->isFrontFacing() != isFaceCamera_)
            videoCamera_->setFrontFacing(isFaceCamera_);
        // The camera screen mirrors the front camera; these tiles show it unmirrored.
        videoCamera_->setHorizontallyMirrorFrontFacingCamera(!isFaceCamera_);
    }
    // The grid or the label appears only once the camera's facing and mirroring are set.
    stopLoading();
}

void SCameraChooseFilterViewController::didTapOnFilter(ui::View* holder)
{
    if (!holder)
        return;
    if (delegate_ && delegate_->respondsToDidSelectFilter())
        delegate_->didSelectFilter(holder->tag());
    closeView();
}

void SCameraChooseFilterViewController::touchCancel()
{
    if (delegate_ && delegate_->respondsToDidCancelChooseFilter())
        delegate_->didCancelChooseFilter();
    closeView();
}

void SCameraChooseFilterViewController::closeView()
{
    // The camera is stopped even when nothing presented the chooser.
    if (presentingViewController())
        dismissViewControllerAnimated_completion(true);
    stopCamera();
}
