#pragma once
#include "platform/ui/View.h"

#include <QPointer>
#include <QStringList>

#include <functional>

namespace ui {
class Button;
class Label;
}

// A one-column wheel of titles: one row is selected at a time; a click selects the row
// under it. Main thread only.
class PickerView : public ui::View {
    Q_OBJECT
public:
    explicit PickerView(QWidget* parent = nullptr);
    void setTitles(const QStringList& titles);
    QStringList titles() const { return titles_; }
    int numberOfRows() const { return int(titles_.size()); }
    int selectedRow() const { return selected_; }
    void selectRow_animated(int row, bool animated);
    static constexpr int kRowHeight = 32;
    static constexpr int kHeight = 216;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QStringList titles_;
    int selected_ = 0;
};

// The sheet that holds the transition picker: the title "Choose Transition Type", the
// picker, then "Done" and "Cancel". A press outside the sheet dismisses it like
// "Cancel", and so does Escape. The handler gets whether "Done" was pressed. Main thread
// only.
class TransitionPickerSheet : public ui::View {
    Q_OBJECT
public:
    explicit TransitionPickerSheet(PickerView* picker);
    PickerView* picker() const { return picker_; }
    void setDismissHandler(std::function<void(bool done)> h) { handler_ = std::move(h); }

    // Over the whole of `host`: anchored below `anchor` (host coordinates) on a tablet,
    // at the bottom on a phone.
    void showInView(QWidget* host, const QPoint* anchor);
    bool isShowing() const { return showing_; }
    QRect panelFrame() const;
    ui::Label* titleLabel() const { return title_; }
    ui::Button* doneButton() const { return done_; }
    ui::Button* cancelButton() const { return cancel_; }

    // Entry points of the buttons and of a press outside the sheet.
    void tapDone() { dismiss(true); }
    void tapCancel() { dismiss(false); }
    void tapOutside() { dismiss(false); }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void dismiss(bool done);
    QPointer<QWidget> focusBefore_;
    PickerView* picker_;
    ui::View* panel_;
    ui::View* content_;
    ui::Label* title_;
    ui::Button* done_;
    ui::Button* cancel_;
    std::function<void(bool)> handler_;
    bool showing_ = false;
};
