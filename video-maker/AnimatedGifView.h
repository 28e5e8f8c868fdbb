#pragma once
#include "platform/media/GifImage.h"
#include "platform/ui/View.h"

#include <QTimer>

#include <memory>

using GifImageRef = std::shared_ptr<const media::GifImage>;

// Plays an animated GIF: each frame for its own delay, looping, drawn with a content mode
// (aspect fit by default). A view without an image draws nothing.
class AnimatedGifView : public ui::View {
    Q_OBJECT
public:
    explicit AnimatedGifView(QWidget* parent = nullptr);

    GifImageRef animatedImage() const { return gif_; }
    // Shows the first frame; playing goes on when it was playing.
    void setAnimatedImage(GifImageRef gif);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return playing_; }
    int currentFrameIndex() const { return index_; }
    QImage currentFrame() const;
    ui::ContentMode contentMode() const { return mode_; }
    void setContentMode(ui::ContentMode m);

signals:
    void frameChanged();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void schedule();
    void advance();
    GifImageRef gif_;
    int index_ = 0;
    bool playing_ = false;
    ui::ContentMode mode_ = ui::ContentMode::ScaleAspectFit;
    QTimer timer_;
};
