#pragma once
#include "platform/ui/View.h"

// Shown in place of a list when the photo library may not be read: a lock and two
// lines of text.
class AccessDeniedView : public ui::View {
    Q_OBJECT
public:
    explicit AccessDeniedView(const QRect& frame, QWidget* parent = nullptr);
    ui::Label* titleLabel() const { return title_; }
    ui::Label* messageLabel() const { return message_; }

private:
    ui::Label* title_;
    ui::Label* message_;
};
