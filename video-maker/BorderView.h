#pragma once
#include "platform/ui/View.h"

// The frame around a sticker's content: a grey line one point wide along its bounds
// inset by 5 points, over a clear background.
class BorderView : public ui::View {
    Q_OBJECT
public:
    static BorderView* initWithFrame(const QRect& frame, QWidget* parent = nullptr);
    explicit BorderView(QWidget* parent = nullptr);
    // Strokes the frame for bounds `rect` (the sticker draws it turned with itself).
    static void drawRect(QPainter& p, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* e) override;
};
