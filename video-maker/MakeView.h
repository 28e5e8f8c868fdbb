#pragma once
#include "platform/ui/View.h"
#include "platform/ui/WeakRef.h"

namespace ui {
class Button;
}

class MakeViewDelegate {
public:
    virtual ~MakeViewDelegate() = default;
    virtual void makeVideo() = 0;
    virtual void makeVideoAndAddGif() = 0;
};

// The export page of the video maker: two large buttons, "CREATE VIDEO" and
// "CREATE VIDEO & ADD GIF", each forwarded to the delegate. No state of its own. Main
// thread only.
class MakeView : public ui::View {
    Q_OBJECT
public:
    explicit MakeView(QWidget* parent = nullptr);

    MakeViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(MakeViewDelegate* d) { delegate_ = d; }
    ui::Button* btnMakeVideo() const { return btnMakeVideo_; }
    ui::Button* btnMakeVideoAndAddGif() const { return btnMakeVideoAndAddGif_; }

    void setupUI();
    static void configButton_withTitle(ui::Button* button, const QString& title);
    void touchMakeVideo(ui::Button* sender);
    void touchMakeVideoAndAddGif(ui::Button* sender);

protected:
    void layoutSubviews() override;

private:
    void awakeFromNib();
    ui::WeakRef<MakeViewDelegate> delegate_;
    ui::Button* btnMakeVideo_ = nullptr;
    ui::Button* btnMakeVideoAndAddGif_ = nullptr;
    QColor backgroundColor_;
};
