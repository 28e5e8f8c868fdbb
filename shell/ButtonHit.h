#pragma once
#include "platform/ui/Control.h"

// A small button that takes touches up to 20 points beyond each of its edges. Hidden or
// disabled, it takes none.
class ButtonHit : public ui::Button {
    Q_OBJECT
public:
    static constexpr int kSlop = 20;
    explicit ButtonHit(QWidget* parent = nullptr) : ui::Button(ui::ButtonType::Custom, parent) {}
    static ButtonHit* initWithFrame(const QRect& frame)
    {
        auto* b = new ButtonHit;
        b->setGeometry(frame);
        return b;
    }

    bool pointInside_withEvent(const QPoint& p, QEvent* event) const override;
    ui::View* hitTest_withEvent(const QPoint& p, QEvent* event) override;
};
