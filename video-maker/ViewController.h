#pragma once
#include "platform/ui/ViewController.h"

#include <QString>

// The video maker screen, root of the "VideoEditor" storyboard.
class ViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    // A Documents video to import once the screen has loaded; set before it is shown.
    void setVideoItemPathForEditing(const QString& path) { videoItemPathForEditing_ = path; }
    QString videoItemPathForEditing() const { return videoItemPathForEditing_; }

private:
    QString videoItemPathForEditing_;
};
