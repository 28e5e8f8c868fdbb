#pragma once
#include "platform/ui/ViewController.h"

#include <QStringList>

// The slideshow screen of "Screenshot Video". For now an empty screen with its title
// that keeps the chosen screenshot files in order.
class PhotoAlbumScreen : public ui::ViewController {
    Q_OBJECT
public:
    explicit PhotoAlbumScreen(QObject* parent = nullptr);
    void setImageChoosenArray(const QStringList& paths) { images_ = paths; }
    QStringList imageChoosenArray() const { return images_; }

private:
    QStringList images_;
};
