#pragma once
#include "platform/ui/View.h"

#include <QPointer>
#include <functional>

class QTimer;

namespace ui {

struct BannerStyle {
    QColor gradientTop, gradientBottom, edgeLine;
    QColor textColor = Qt::white;
    bool movingLines = true;
};

// A banner that drops in at the top edge of a view, stays for a while and lifts out.
// Banners form one FIFO queue for the whole program: a banner asked for while another
// shows waits for its turn. Call on the main thread.
class Banner : public View {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;
    static Banner* showInView_title_subtitle_style_duration(QWidget* view, const QString& title, const QString& subtitle,
                                                            const BannerStyle& style, double seconds,
                                                            std::function<void()> onTap = {});
    // The banner on screen, and the waiting ones (the current one first).
    static Banner* current();
    static QList<Banner*> queue();
    ~Banner() override;

    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    const BannerStyle& style() const { return style_; }
    double duration() const { return duration_; }
    bool isShowing() const { return showing_; }
    // The tap entry point.
    void tap();
    // Lifts the banner out now.
    void dismiss();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    Banner() = default;
    void start();
    void finish();
    static void next();
    QPointer<QWidget> host_;
    QString title_, subtitle_;
    BannerStyle style_;
    double duration_ = 2.5;
    std::function<void()> onTap_;
    bool showing_ = false, leaving_ = false;
    double drop_ = 0;
    int lineOffset_ = 0;
    QTimer* lines_ = nullptr;
};

} // namespace ui
