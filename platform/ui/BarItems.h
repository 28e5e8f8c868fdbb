#pragma once
#include "platform/ui/Control.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QFont;
class QPainter;

namespace ui {

// The red number badge of tab bar items and bar buttons: its size for a text (the text's
// width plus `padding`, at least round) and its painting.
QSize badgeSize(const QFont& font, const QString& text, int padding);
void paintBadge(QPainter& p, const QRect& r, const QString& text, const QFont& font);
QFont badgeFont();

enum class BarButtonItemStyle { Plain, Bordered, Done };
enum class BarButtonSystemItem {
    Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize,
    Bookmarks, Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo
};

// A button of a navigation bar or a toolbar: a title, an image or a custom view, or a
// space. The bar realises it as a view (view()); trigger() is the tap entry point.
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(BarButtonItem* sender)>;

    static BarButtonItem* initWithTitle_style_target_action(const QString& title, BarButtonItemStyle style,
                                                            QObject* target, Action action);
    static BarButtonItem* initWithImage_style_target_action(const QImage& image, BarButtonItemStyle style,
                                                            QObject* target, Action action);
    static BarButtonItem* initWithBarButtonSystemItem_target_action(BarButtonSystemItem item, QObject* target,
                                                                    Action action);
    static BarButtonItem* initWithCustomView(QWidget* view);

    QString title() const { return title_; }
    void setTitle(const QString& t);
    QImage image() const { return image_; }
    void setImage(const QImage& i);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle s);
    bool isSystemItem() const { return system_; }
    BarButtonSystemItem systemItem() const { return systemItem_; }
    bool isSpace() const { return system_ && (systemItem_ == BarButtonSystemItem::FlexibleSpace || systemItem_ == BarButtonSystemItem::FixedSpace); }
    bool isFlexibleSpace() const { return system_ && systemItem_ == BarButtonSystemItem::FlexibleSpace; }
    int width() const { return width_; }              // for fixed spaces and custom views
    void setWidth(int w);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    QColor tintColor() const { return tint_; }
    void setTintColor(const QColor& c);
    QWidget* customView() const { return custom_; }
    void setCustomView(QWidget* v);
    // A number drawn in a badge at the top right of the item's button; an empty value or
    // "0" shows none.
    QString badgeValue() const { return badge_; }
    void setBadgeValue(const QString& b);
    int badgePadding() const { return badgePadding_; }
    void setBadgePadding(int p);
    // The badge as drawn on the item's view, while one shows.
    QWidget* badgeView() const;
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    void setAction(QObject* target, Action action);

    // The view that shows the item in its bar (or null while it is not in one).
    QWidget* view() const { return view_; }
    // Makes the item's view for a bar (a bar calls it; the bar owns the result unless
    // it is the custom view).
    QWidget* makeView(QWidget* parent, const QColor& barTint);

    // The tap entry point.
    void trigger();

signals:
    void changed();

private:
    explicit BarButtonItem(QObject* parent = nullptr) : QObject(parent) {}
    void refreshView();
    void refreshBadge();
    QString title_;
    QImage image_;
    QString badge_;
    int badgePadding_ = 10;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    bool system_ = false;
    BarButtonSystemItem systemItem_ = BarButtonSystemItem::Done;
    int width_ = 0;
    bool enabled_ = true;
    QColor tint_;
    QPointer<QWidget> custom_;
    QPointer<QWidget> view_;
    QPointer<QObject> target_;
    bool hasTarget_ = false;
    Action action_;
    int tag_ = 0;
};

// What a screen shows in the navigation bar while it is on top.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    explicit NavigationItem(QObject* parent = nullptr) : QObject(parent) {}
    QString title() const { return title_; }
    void setTitle(const QString& t);
    QWidget* titleView() const { return titleView_; }
    void setTitleView(QWidget* v);
    QList<BarButtonItem*> leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(const QList<BarButtonItem*>& items) { setLeftBarButtonItems_animated(items, false); }
    void setLeftBarButtonItems_animated(const QList<BarButtonItem*>& items, bool animated);
    QList<BarButtonItem*> rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(const QList<BarButtonItem*>& items) { setRightBarButtonItems_animated(items, false); }
    void setRightBarButtonItems_animated(const QList<BarButtonItem*>& items, bool animated);
    BarButtonItem* leftBarButtonItem() const { return left_.value(0); }
    void setLeftBarButtonItem(BarButtonItem* item);
    BarButtonItem* rightBarButtonItem() const { return right_.value(0); }
    void setRightBarButtonItem(BarButtonItem* item);
    BarButtonItem* backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItem* item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h);
    bool leftItemsSupplementBackButton() const { return supplement_; }
    void setLeftItemsSupplementBackButton(bool s);

signals:
    void changed();

private:
    void adopt(const QList<BarButtonItem*>& items);
    QString title_;
    QPointer<QWidget> titleView_;
    QList<BarButtonItem*> left_, right_;
    BarButtonItem* back_ = nullptr;
    bool hidesBack_ = false, supplement_ = false;
};

// A tab's title, pictures and badge.
class TabBarItem : public QObject {
    Q_OBJECT
public:
    explicit TabBarItem(QObject* parent = nullptr) : QObject(parent) {}
    static TabBarItem* initWithTitle_image_selectedImage(const QString& t, const QImage& i, const QImage& s);
    QString title() const { return title_; }
    void setTitle(const QString& t);
    QImage image() const { return image_; }
    void setImage(const QImage& i);
    QImage selectedImage() const { return selected_; }
    void setSelectedImage(const QImage& i);
    QString badgeValue() const { return badge_; }
    void setBadgeValue(const QString& b);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

signals:
    void changed();

private:
    QString title_, badge_;
    QImage image_, selected_;
    bool enabled_ = true;
    int tag_ = 0;
};

} // namespace ui
