#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
namespace ui {
class Label;
}

// A stopwatch shown in a label: counts up from a set time while running and writes the
// elapsed time into the label in a format of "HH", "mm", "ss" and "SSS" (milliseconds).
class StopwatchLabel : public QObject {
    Q_OBJECT
public:
    // A stopwatch on `label`, at 0, format "HH:mm:ss"; the label owns it.
    static StopwatchLabel* initWithLabel(ui::Label* label);

    void setStopWatchTime(double seconds);
    void setTimeFormat(const QString& format);
    QString timeFormat() const { return format_; }
    void start();
    void pause();
    bool counting() const { return counting_; }
    // Seconds shown (base plus the running stretch).
    double elapsed() const;
    // The elapsed time in the format (what the label shows).
    QString text() const;
    static QString format(double seconds, const QString& format);
    // The clock it reads, in seconds (a monotonic one unless replaced, as tests do).
    void setClock(std::function<double()> now);

private:
    explicit StopwatchLabel(ui::Label* label);
    void refresh();
    QPointer<ui::Label> label_;
    QTimer* tick_;
    QString format_ = QStringLiteral("HH:mm:ss");
    double base_ = 0;
    std::function<double()> now_;
    double since_ = 0;   // the clock's reading when the running stretch began
    bool counting_ = false;
};
