/*
 * Builds a fixed white panel with a lock image above a bold, centred, two-line title and a
 * smaller, centred, two-line message. All coordinates are absolute and suit a view about 300
 * points wide.
 */
#include "media-library/AccessDeniedView.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"

#include <QFont>

AccessDeniedView::AccessDeniedView(const QRect& frame, QWidget* parent) : ui::View(parent)
{
    setGeometry(frame);
    setBackgroundColor(Qt::white);
    // The lock view is a child of this panel, so Qt deletes it with the panel, and no pointer to
    // it is kept.
    auto* lock = new ui::ImageView(fnd::resourceImage(QStringLiteral("AccessDeniedView.bundle/lock")), this);
    lock->setGeometry(80, 10, 100, 100);
    title_ = new ui::Label(this);
    title_->setGeometry(10, 120, 280, 40);
    title_->setNumberOfLines(2);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    title_->setFont(bold);
    title_->setTextAlignment(ui::TextAlignment::Center);
    // Words of ours: the screen explains itself.
    title_->setText(fnd::L("No access to your pictures"));
    message_ = new ui::Label(this);
    message_->setGeometry(50, 170, 200, 20);
    message_->setNumberOfLines(2);
    QFont plain = message_->font();
    plain.setPixelSize(16);
    message_->setFont(plain);
    message_->setTextAlignment(ui::TextAlignment::Center);
    message_->setText(fnd::L("Check the library folders' permissions"));
}
