#pragma once
#include "platform/ui/BarItems.h"
#include "platform/ui/View.h"

#include <QPointer>

namespace ui {

class Label;

// Title text attributes and colours every navigation bar starts from; a change applies
// to bars (re)built afterwards, anywhere in the program.
struct NavigationBarAppearance {
    QColor barTintColor = QColor(247, 247, 247);
    QColor tintColor = QColor(0, 122, 255);
    QColor titleColor = Qt::black;
    QFont titleFont;
    QColor titleShadowColor = Qt::transparent;
    NavigationBarAppearance();
};

// A dark bar style draws a light title (unless the bar was given title attributes of its
// own), whatever the appearance sets for light bars.
enum class BarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

// The bar of a navigation controller: a back button, left items, a title (or title
// view) and right items, for the item on top.
class NavigationBar : public View {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static NavigationBarAppearance& appearance();

    explicit NavigationBar(QWidget* parent = nullptr);
    QColor barTintColor() const { return barTint_.isValid() ? barTint_ : appearance().barTintColor; }
    void setBarTintColor(const QColor& c);
    QColor tintColor() const { return tint_.isValid() ? tint_ : appearance().tintColor; }
    void setTintColor(const QColor& c);
    void setTitleTextAttributes(const QColor& color, const QFont& font);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }
    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle s);
    // The colour the title is drawn in.
    QColor titleColor() const;

    // Shows `top`; a back button titled `backTitle` when showBack.
    void showItem(NavigationItem* top, bool showBack, const QString& backTitle);
    NavigationItem* topItem() const { return top_; }
    QString titleText() const;
    Button* backButton() const { return back_; }
    QList<QWidget*> leftViews() const { return leftViews_; }
    QList<QWidget*> rightViews() const { return rightViews_; }
    // The back button's tap entry point.
    void tapBack();

signals:
    void backTapped();

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    QPointer<NavigationItem> top_;
    bool showBack_ = false;
    QString backTitle_;
    QColor barTint_, tint_, titleColor_;
    QFont titleFont_;
    bool hasTitleAttrs_ = false, translucent_ = false;
    BarStyle style_ = BarStyle::Default;
    Button* back_;
    Label* title_;
    QPointer<QWidget> titleView_;
    QList<QWidget*> leftViews_, rightViews_;
    QList<QPointer<QWidget>> owned_;
};

// A row of bar button items; flexible spaces share the free width.
class Toolbar : public View {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    explicit Toolbar(QWidget* parent = nullptr);
    QList<BarButtonItem*> items() const { return items_; }
    void setItems(const QList<BarButtonItem*>& items) { setItems_animated(items, false); }
    void setItems_animated(const QList<BarButtonItem*>& items, bool animated);
    QColor barTintColor() const { return barTint_; }
    void setBarTintColor(const QColor& c);
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c);

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;

private:
    QList<BarButtonItem*> items_;
    QList<QPointer<QWidget>> views_;
    QColor barTint_ = QColor(247, 247, 247);
    QColor tint_ = QColor(0, 122, 255);
};

// The bar of a tab bar controller.
class TabBar : public View {
    Q_OBJECT
public:
    static constexpr int kHeight = 49;
    explicit TabBar(QWidget* parent = nullptr);
    void setItems(const QList<TabBarItem*>& items);
    QList<TabBarItem*> items() const;
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int i);
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c);
    QColor barTintColor() const { return barTint_; }
    void setBarTintColor(const QColor& c);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    QRect itemRect(int i) const;
    // The tap entry point of one tab.
    void tapItemAtIndex(int i);

signals:
    void itemTapped(int index);
    void translucencyChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QList<QPointer<TabBarItem>> items_;
    int selected_ = -1;
    QColor tint_ = QColor(0, 122, 255);
    QColor barTint_ = QColor(248, 248, 248, 240);
    bool translucent_ = true;
};

} // namespace ui
