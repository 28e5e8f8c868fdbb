#pragma once
#include "platform/media/Player.h"
#include "platform/ui/View.h"

#include <QPointer>

namespace ui {

// A painted surface for a player's pictures: it asks the player for pictures of its own
// size in device pixels and paints each one with its content mode (the whole picture
// letter-boxed, the surface covered, or stretched); its background stays opaque. Main
// thread.
class VideoSurface : public View, public media::VideoOutput {
    Q_OBJECT
public:
    explicit VideoSurface(QWidget* parent = nullptr);
    ~VideoSurface() override;

    media::Player* player() const { return player_; }
    // The surface becomes the player's video output (and stops being the previous one's).
    void setPlayer(media::Player* player);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode mode);
    // The picture shown now (null before the first).
    QImage currentImage() const { return image_; }
    media::Time currentImageTime() const { return imageTime_; }

    Request pictureRequest() const override;
    void presentPicture(const QImage& picture, const media::Time& time) override;
    void clearPicture() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRect pictureRect() const;   // where the picture shows, in whole points
    QPointer<media::Player> player_;
    QImage image_;
    media::Time imageTime_;
    ContentMode mode_ = ContentMode::ScaleAspectFit;
};

} // namespace ui
