#pragma once
#include "platform/ui/View.h"

#include <QColor>
#include <functional>
#include <memory>

class RecordButtonDelegate {
public:
    virtual ~RecordButtonDelegate() = default;
    virtual void didBeginRecord() = 0;
    virtual void didCancelRecord() = 0;
    virtual void didEndRecord() = 0;
    // Whether each operation is answered (all are; kept for the button's checks).
    virtual bool respondsToDidBeginRecord() const { return true; }
    virtual bool respondsToDidCancelRecord() const { return true; }
    virtual bool respondsToDidEndRecord() const { return true; }
};

// A one-shot timer the button arms; tests inject their own to fire it by hand.
class RecordButtonTimer {
public:
    virtual ~RecordButtonTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};
using RecordButtonTimerFactory = std::function<std::unique_ptr<RecordButtonTimer>(int ms, std::function<void()> fire)>;

// The round press-and-hold record button: a press held for 0.1 s starts a take; lifting
// the finger, sliding out of the button's square or an hour ends it.
class RecordButton : public ui::View {
    Q_OBJECT
public:
    enum class PressState { Possible, Began, Changed, Ended, Cancelled, Failed };

    explicit RecordButton(QWidget* parent = nullptr);
    // What loading from the scene does; the width fixes the ring.
    void awakeFromNib();

    RecordButtonDelegate* delegate() const { return delegate_; }
    void setDelegate(RecordButtonDelegate* d) { delegate_ = d; }
    void setTimerFactory(RecordButtonTimerFactory f) { timers_ = std::move(f); }

    void startRecord();
    void endRecord();
    void cancelRecord();
    // Back to idle without telling the delegate: used when the screen dropped the take.
    void releaseWithoutNotice();
    void enableLongPress();
    void disableLongPress();
    void startTimeout();
    void stopTimeout();
    void longpressHandler(PressState state, const QPointF& location = {});

    float circleSize() const { return circleSize_; }
    float roundSize() const { return roundSize_; }
    QColor selectedColor() const { return selectedColor_; }
    QColor normalColor() const { return normalColor_; }
    QColor roundFillColor() const { return fill_; }
    bool isTimeoutArmed() const;
    bool isPressActive() const { return press_.active; }
    QRectF roundRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::unique_ptr<RecordButtonTimer> makeTimer(int ms, std::function<void()> fire);
    struct Press {
        bool active = false;   // a recogniser is attached
        bool down = false;     // a finger is on the button
        bool began = false;    // held long enough
        std::unique_ptr<RecordButtonTimer> hold;
    };
    RecordButtonDelegate* delegate_ = nullptr;
    RecordButtonTimerFactory timers_;
    std::unique_ptr<RecordButtonTimer> timeoutRecord_;
    Press press_;
    float circleSize_ = 0, roundSize_ = 0;
    QColor selectedColor_, normalColor_, fill_;
};
