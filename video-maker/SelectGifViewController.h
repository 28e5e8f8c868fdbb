#pragma once
#include "platform/ui/ViewController.h"

#include <QString>

class SelectGifViewControllerDelegate {
public:
    virtual ~SelectGifViewControllerDelegate() = default;
    // The absolute path of the sticker the user confirmed.
    virtual void selectedGif(const QString& path) = 0;
};

// The sticker chooser, scene "SelectGifViewController" of the video maker's storyboards.
class SelectGifViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit SelectGifViewController(QObject* parent = nullptr);
    void setDelegate(SelectGifViewControllerDelegate* delegate) { delegate_ = delegate; }
    SelectGifViewControllerDelegate* delegate() const { return delegate_; }

private:
    SelectGifViewControllerDelegate* delegate_ = nullptr;
};
