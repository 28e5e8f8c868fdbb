#include "shell/ButtonHit.h"

bool ButtonHit::pointInside_withEvent(const QPoint& p, QEvent*) const
{
    // Left and top edges inside, right and bottom edges outside.
    return QRect(-kSlop, -kSlop, width() + 2 * kSlop, height() + 2 * kSlop).contains(p);
}

ui::View* ButtonHit::hitTest_withEvent(const QPoint& p, QEvent* event)
{
    const bool hidden = isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (hidden || !isEnabled() || !isUserInteractionEnabled())
        return nullptr;
    return pointInside_withEvent(p, event) ? this : nullptr;
}
