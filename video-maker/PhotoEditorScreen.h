#pragma once
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

#include <QImage>
#include <QPointer>
#include <QRect>

class PhotoEditorScreen;
namespace ui {
class Toolbar;
}

class PhotoEditorScreenDelegate {
public:
    virtual ~PhotoEditorScreenDelegate() = default;
    // The user finished: the picture turned and cropped as shown.
    virtual void photoEditor_finishedWithImage(PhotoEditorScreen* editor, const QImage& image) = 0;
    virtual void photoEditorCanceled(PhotoEditorScreen* editor) = 0;
};

// A small picture editor: turns the picture by quarter turns and crops it to a rectangle
// the user drags (its corners resize it, its inside moves it). "Done" hands the result to
// the delegate, "Cancel" hands nothing; the delegate dismisses the screen. Main thread.
class PhotoEditorScreen : public ui::ViewController {
    Q_OBJECT
public:
    static PhotoEditorScreen* initWithImage(const QImage& image);

    PhotoEditorScreenDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PhotoEditorScreenDelegate* d) { delegate_ = d; }

    QImage image() const { return original_; }
    // Clockwise quarter turns applied, 0 to 3.
    int quarterTurns() const { return turns_; }
    // The picture as turned, before cropping.
    QImage turnedImage() const { return turned_; }
    // The crop in the turned picture's pixels; the whole picture at first.
    QRect cropRect() const { return crop_; }
    // Clamped into the turned picture, at least one pixel each way.
    void setCropRect(const QRect& r);
    void rotateLeft();
    void rotateRight();
    void resetCrop();
    // The turned picture cut to the crop.
    QImage editedImage() const;

    // The buttons' entry points.
    void done();
    void cancel();

    void loadView() override;
    void viewDidLoad() override;

    // Where the turned picture is drawn in the editing area (aspect kept, centred).
    QRect pictureRect() const;
    QWidget* cropArea() const { return area_; }

signals:
    void changed();

private:
    explicit PhotoEditorScreen(const QImage& image);
    void turn(int quarterTurnsClockwise);

    QImage original_;
    QImage turned_;
    int turns_ = 0;
    QRect crop_;
    ui::WeakRef<PhotoEditorScreenDelegate> delegate_;
    QPointer<QWidget> area_;
    QPointer<ui::Toolbar> top_, bottom_;
};
