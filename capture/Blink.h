#pragma once
#include "platform/ui/View.h"

class QTimer;

// The small red dot that blinks while a take is recorded.
class Blink : public ui::View {
    Q_OBJECT
public:
    explicit Blink(QWidget* parent = nullptr);
    void awakeFromNib();

    void starBlink();
    void stopBlink();
    void startBlinkTimer();
    void stopBlinkTimer();
    void blink();

    bool isDotHidden() const { return dotHidden_; }
    bool isBlinking() const;
    QRectF dotRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer* blinkTimer_ = nullptr;
    bool dotHidden_ = true;
};
