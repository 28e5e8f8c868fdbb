#pragma once
#include "platform/capture/Pipeline.h"
#include "platform/capture/PreviewView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <array>
#include <memory>

namespace cap { class VideoCamera; class PreviewView; class FilterNode; }
namespace ui { class View; class ActivityIndicatorView; class Button; class Label; }

class SCameraChooseFilterViewControllerDelegate {
public:
    virtual ~SCameraChooseFilterViewControllerDelegate() = default;
    virtual void didCancelChooseFilter() = 0;
    virtual void didSelectFilter(int index) = 0;
    virtual bool respondsToDidCancelChooseFilter() const { return true; }
    virtual bool respondsToDidSelectFilter() const { return true; }
};

// Twelve small live previews of the shared camera, one per filter; a tap chooses one.
// Each tile filters a copy of the picture already scaled down to the tile's size.
class SCameraChooseFilterViewController : public ui::ViewController {
    Q_OBJECT
public:
    SCameraChooseFilterViewController();
    ~SCameraChooseFilterViewController() override;

    SCameraChooseFilterViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(SCameraChooseFilterViewControllerDelegate* d) { delegate_ = d; }
    bool isFaceCamera() const { return isFaceCamera_; }
    void setIsFaceCamera(bool v) { isFaceCamera_ = v; }
    bool isSetupFilter() const { return isSetupFilter_; }
    void setIsSetupFilter(bool v) { isSetupFilter_ = v; }
    float size() const { return size_; }

    void setupCamera();
    void startCamera();
    void stopCamera();
    void setupView_withFilter(ui::View* holder, int index);
    void didTapOnFilter(ui::View* holder);
    void touchCancel();
    void closeView();
    void setupUI();
    void setupFilter();
    void setupCameraPosition();
    void startLoading();
    void stopLoading();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // For tests: the chooser's camera, the tile holders, the tiles' previews.
    std::shared_ptr<cap::VideoCamera> videoCamera() const { return videoCamera_; }
    ui::View* tileHolder(int i) const { return holders_[size_t(i)]; }
    cap::PreviewView* tilePreview(int i) const { return previews_[size_t(i)]; }
    QSize tilePixelSize() const;
    ui::View* grid() const { return vHolder_; }
    // The text shown instead of the tiles when no camera was found (else none).
    ui::Label* lblNoCamera() const { return lblNoCamera_; }
    // "No camera found", centred over `frame` of `parent`; hidden until shown.
    static ui::Label* makeNoCameraLabel(QWidget* parent, const QRect& frame);

private:
    SCameraChooseFilterViewControllerDelegate* delegate_ = nullptr;
    float size_ = 0;
    bool isFaceCamera_ = false;
    bool isSetupFilter_ = false;
    std::shared_ptr<cap::VideoCamera> videoCamera_;
    std::shared_ptr<cap::Target> scale_;
    std::vector<std::shared_ptr<cap::FilterNode>> filters_;
    QPointer<ui::View> vHolder_;
    QPointer<ui::ActivityIndicatorView> vActivity_;
    QPointer<ui::Label> lblNoCamera_;
    std::array<QPointer<ui::View>, 12> holders_{};
    std::array<QPointer<cap::PreviewView>, 12> previews_{};
};
