// NotifierCenter is the success and failure notice (a sound and a banner).
#pragma once
#include <QObject>
#include <QString>

#include "platform/ui/Banner.h"

// The success and failure notice: a sound and a blue banner with the text over the
// window's root screen for 2.5 s. It may be called from any thread: the banner and the
// sound are always driven on the main thread.
class NotifierCenter : public QObject {
    Q_OBJECT
public:
    static NotifierCenter* shareInstance();

    void messageFinish(const QString& text);
    void messageFails(const QString& text);

    static ui::BannerStyle blueStyle();
    static constexpr double kBannerSeconds = 2.5;

private:
    NotifierCenter() = default;
    void notify(const QString& sound, const QString& text);
};
