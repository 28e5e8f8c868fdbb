#pragma once
#include "platform/ui/ViewController.h"

#include <QString>
#include <QUrl>

// The sticker screen, scene "AddGifViewController" of the video maker's storyboards: lays
// one animated GIF over a span of a video and saves the result in Documents.
class AddGifViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit AddGifViewController(QObject* parent = nullptr);
    // Both are set before the screen is pushed.
    void setSGifFilePath(const QString& path) { sGifFilePath_ = path; }
    QString sGifFilePath() const { return sGifFilePath_; }
    void setSVideoUrl(const QUrl& url) { sVideoUrl_ = url; }
    QUrl sVideoUrl() const { return sVideoUrl_; }

private:
    QString sGifFilePath_;
    QUrl sVideoUrl_;
};
