/*
 * PickerView paints a column of titles around the selected row and changes the selection from
 * clicks and wheel turns. TransitionPickerSheet stacks a title, the picker (reparented into a
 * clear content view), "Done" and "Cancel" in one panel and stays hidden until showInView.
 * showInView makes the sheet cover the host, places the panel and takes the keyboard focus.
 * dismiss hides the sheet, gives the focus back and then calls the handler once with whether
 * "Done" was chosen.
 */
#include "video-maker/TransitionPicker.h"

#include "platform/ui/Control.h"
#include "platform/ui/Window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

PickerView::PickerView(QWidget* parent) : ui::View(parent)
{
    resize(290, kHeight);
    setBackgroundColor(Qt::white);
}

void PickerView::setTitles(const QStringList& titles)
{
    titles_ = titles;
    // Keeps the selection inside the new list, e.g. selection 7 with 5 titles becomes 4. With an
    // empty list the upper bound is max(0, -1) = 0, so selected_ is 0 even though there is no row.
    selected_ = std::clamp(selected_, 0, std::max(0, int(titles_.size()) - 1));
    update();
}

void PickerView::selectRow_animated(int row, bool)
{
    if (row < 0 || row >= titles_.size())
        return;
    selected_ = row;
    update();
}

void PickerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    // The selected row sits in the middle band; its neighbours above and below it.
    const int mid = height() / 2 - kRowHeight / 2;
    p.fillRect(QRect(0, mid, width(), kRowHeight), QColor(0, 0, 0, 20));
    for (int i = 0; i < titles_.size(); ++i) {
        // Each row is drawn offset from the middle band by its distance from the selection. With
        // height 216, mid is 108 - 16 = 92, so the row after the selected one is drawn at y = 124.
        const int y = mid + (i - selected_) * kRowHeight;
        // Rows lying wholly above or below the view are skipped.
        if (y + kRowHeight < 0 || y > height())
            continue;
        p.setPen(i == selected_ ? Qt::black : QColor(150, 150, 150));
        p.drawText(QRect(0, y, width(), kRowHeight), Qt::AlignCenter, titles_[i]);
    }
}

void PickerView::mouseReleaseEvent(QMouseEvent* e)
{
    const int mid = height() / 2 - kRowHeight / 2;
    // Counts whole rows from the middle band, using floor so that clicks above the band come out
    // negative. With mid 92, a click at y 130 gives floor(38/32) = 1 (next row) and a click at y
    // 80 gives floor(-12/32) = -1 (previous row).
    const int delta = int(std::floor((e->position().y() - mid) / double(kRowHeight)));
    selectRow_animated(std::clamp(selected_ + delta, 0, std::max(0, int(titles_.size()) - 1)), true);
}

void PickerView::wheelEvent(QWheelEvent* e)
{
    // A positive vertical delta (wheel away) moves up one row; any other delta, zero included,
    // moves down one row.
    const int step = e->angleDelta().y() > 0 ? -1 : 1;
    selectRow_animated(std::clamp(selected_ + step, 0, std::max(0, int(titles_.size()) - 1)), true);
}

TransitionPickerSheet::TransitionPickerSheet(PickerView* picker) : picker_(picker)
{
    setBackgroundColor(QColor(0, 0, 0, 100));
    panel_ = new ui::View(this);
    panel_->setBackgroundColor(QColor(248, 248, 248));
    title_ = new ui::Label(panel_);
    title_->setText(QStringLiteral("Choose Transition Type"));
    title_->setTextAlignment(ui::TextAlignment::Center);
    title_->setTextColor(QColor(120, 120, 120));
    // A clear content view 290 wide, as high as the picker, the picker centred in it.
    content_ = new ui::View(panel_);
    content_->resize(290, picker_->height());
    // The sheet's content view becomes the picker's parent, so the picker lives and dies with the
    // sheet's widget tree.
    picker_->setParent(content_);
    picker_->move((content_->width() - picker_->width()) / 2, 0);
    picker_->show();
    done_ = new ui::Button(ui::ButtonType::System, panel_);
    done_->setTitle_forState(QStringLiteral("Done"), ui::StateNormal);
    done_->addTarget_action_forControlEvents(this, [this](ui::Control*) { tapDone(); }, ui::TouchUpInside);
    cancel_ = new ui::Button(ui::ButtonType::System, panel_);
    cancel_->setTitle_forState(QStringLiteral("Cancel"), ui::StateNormal);
    QFont bold = cancel_->titleFont();
    bold.setBold(true);
    cancel_->setTitleFont(bold);
    cancel_->addTarget_action_forControlEvents(this, [this](ui::Control*) { tapCancel(); }, ui::TouchUpInside);
    // The panel is 310 wide: the 290 content plus 10 on each side. For the default picker the
    // layout runs: title at y 20, content at 48, "Done" at 48 + 216 + 8 = 272, "Cancel" at 316,
    // panel height 360.
    const int w = 290 + 20;
    int y = 20;   // insets: 20 at the top
    title_->setGeometry(0, y, w, 24);
    y += 28;
    content_->move(10, y);
    y += content_->height() + 8;
    done_->setGeometry(0, y, w, 44);
    y += 44;
    cancel_->setGeometry(0, y, w, 44);
    y += 44;
    panel_->resize(w, y);
    hide();
}

QRect TransitionPickerSheet::panelFrame() const { return panel_->geometry(); }

void TransitionPickerSheet::showInView(QWidget* host, const QPoint* anchor)
{
    // With no host given, the key window is used; if there is none either, the sheet is not shown.
    if (!host)
        host = ui::Window::keyWindow();
    if (!host)
        return;
    setParent(host);
    // The sheet covers the whole host, so a press anywhere outside the panel reaches
    // mousePressEvent.
    setGeometry(host->rect());
    if (anchor) {
        // Hanging below the anchor, kept inside the host.
        const int x = std::clamp(anchor->x() - panel_->width() / 2, 0, std::max(0, width() - panel_->width()));
        panel_->move(x, std::clamp(anchor->y(), 0, std::max(0, height() - panel_->height())));
    } else {
        // With no anchor the panel is centred horizontally and sits on the host's bottom edge, or
        // at the top if the host is shorter than the panel.
        panel_->move((width() - panel_->width()) / 2, std::max(0, height() - panel_->height()));
    }
    showing_ = true;
    show();
    raise();
    // Escape reaches the sheet, not the screen under it; the keyboard goes back there
    // when the sheet closes.
    focusBefore_ = window()->focusWidget();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

void TransitionPickerSheet::dismiss(bool done)
{
    // Later dismissals, such as Escape after "Done", do nothing, so the handler runs at most once
    // per showing.
    if (!showing_)
        return;
    showing_ = false;
    hide();
    // The focus is given back before the handler runs, so the handler sees the screen's previous
    // focus.
    ui::Window::restoreFocus(focusBefore_, this);
    if (handler_)
        handler_(done);
}

void TransitionPickerSheet::mousePressEvent(QMouseEvent* e)
{
    // Presses inside the panel are left to its children; only presses on the dimmed backdrop
    // cancel.
    if (!panel_->geometry().contains(e->position().toPoint()))
        tapOutside();
}

void TransitionPickerSheet::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && showing_)
        tapCancel();
    else
        ui::View::keyPressEvent(e);
}

void TransitionPickerSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Paints only the translucent backdrop colour set in the constructor.
    paintBackground(p);
}
