#pragma once
#include "platform/ui/View.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

class QTimer;

namespace fnd {
class Job;
}

namespace ui {

enum class HUDMode { Indeterminate, Determinate, DeterminateHorizontalBar, AnnularDeterminate, CustomView, Text };

// The progress indicator shown over a view: a spinner (or a pie, ring or bar for
// determinate work) in a dark rounded box with a label and a detail text. It fills
// the view it is added to unless given a frame of its own; it takes the touches of
// its frame. Several may be stacked on one view: "hide" takes the most recent.
//
// Work that keeps a view busy holds the view's spinner (holdForView): the spinner shows from
// the first hold and goes with the last. The hide calls pass a held spinner by, so each
// piece of work lets go of what it took, whoever hides the other indicators meanwhile.
class ProgressHUD : public View {
    Q_OBJECT
public:
    // One piece of work's claim on its view's spinner; ended by release() or by going.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : hud_(std::exchange(other.hud_, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        void release();

    private:
        friend class ProgressHUD;
        explicit Hold(ProgressHUD* hud) : hud_(hud) {}
        QPointer<ProgressHUD> hud_;
    };
    explicit ProgressHUD(QWidget* view);
    static ProgressHUD* initWithView(QWidget* view) { return new ProgressHUD(view); }
    static ProgressHUD* showHUDAddedTo_animated(QWidget* view, bool animated);
    // Hides the most recently added indicator of the view that is not already hiding.
    static bool hideHUDForView_animated(QWidget* view, bool animated);
    static int hideAllHUDsForView_animated(QWidget* view, bool animated);
    static ProgressHUD* HUDForView(QWidget* view);
    static QList<ProgressHUD*> allHUDsForView(QWidget* view);
    // Shows the view's shared spinner (animated) unless it is up already. Main thread.
    static Hold holdForView(QWidget* view);
    // The claims on this spinner not yet released; while there are any, only their release hides it.
    int holds() const { return holds_; }

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void hideAnimated_afterDelay(bool animated, double seconds);
    bool isFinished() const { return finished_; }

    HUDMode mode() const { return mode_; }
    void setMode(HUDMode m);
    QString labelText() const { return label_; }
    void setLabelText(const QString& t);
    QString detailsLabelText() const { return details_; }
    void setDetailsLabelText(const QString& t);
    float progress() const { return progress_; }
    void setProgress(float p);
    QWidget* customView() const { return custom_; }
    void setCustomView(QWidget* v);
    bool removeFromSuperViewOnHide() const { return removeOnHide_; }
    void setRemoveFromSuperViewOnHide(bool r) { removeOnHide_ = r; }
    void setCompletionBlock(std::function<void()> f) { completion_ = std::move(f); }
    bool dimBackground() const { return dim_; }
    void setDimBackground(bool d) { dim_ = d; update(); }
    QColor color() const { return boxColor_; }
    void setColor(const QColor& c) { boxColor_ = c; update(); }
    // An explicit frame: the indicator stops following its view's size.
    void setFrame(const QRect& r);
    // Moves the box from the centre (it still takes the touches of its whole frame).
    QPoint offset() const { return offset_; }
    void setOffset(const QPoint& o);
    // Where the box is drawn, in the indicator's coordinates.
    QRect boxGeometry() const { return boxRect(); }

    // Determinate work: the bar at `fraction`, its percentage ("40%") as the detail text.
    void setProgressWithPercent(float fraction);
    // The percentage text the indicator shows for a fraction ("33%").
    static QString percentText(float fraction);
    // An indicator a screen keeps for its pieces of long work: shown determinate at 0%
    // with the label; hidden at 100%.
    void showProgressWithLabel(const QString& label);
    void hideProgressAtEnd();
    // The job's progress moves the bar and its percentage (on the main queue) while this
    // indicator lives. Main thread.
    void follow(const std::shared_ptr<fnd::Job>& job);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QRect boxRect() const;
    void done();
    HUDMode mode_ = HUDMode::Indeterminate;
    QString label_, details_;
    float progress_ = 0;
    QPointer<QWidget> custom_;
    bool removeOnHide_ = false, finished_ = false, dim_ = false, follows_ = true;
    int holds_ = 0;
    QColor boxColor_ = QColor(0, 0, 0, 204);
    std::function<void()> completion_;
    QTimer* spin_;
    int phase_ = 0;
    double opacity_ = 1.0;
    QPoint offset_;
};

} // namespace ui
