/*
 * Holds the picker container's shared behaviour. The factory builds the container around a new
 * album list and links the two both ways. The other functions cover the integer-to-library filter
 * mapping, the selection text and the minimum check that the screens read, forwarding of Done and
 * Cancel to the delegate when it answers them, the common toolbar, string lookup with English
 * fallbacks, and the drawn placeholder thumbnail.
 */
#include "media-library/VistaImagePickerController.h"

#include "platform/ui/BarItems.h"

#include "media-library/VistaAlbumsViewController.h"

#include "platform/foundation/Localization.h"

#include <QHash>
#include <QPainter>

VistaImagePickerController* VistaImagePickerController::picker()
{
    // The album list is made first because the private constructor takes it as the navigation
    // root; it then gets its back pointer to the container.
    auto* albums = new VistaAlbumsViewController;
    auto* p = new VistaImagePickerController(albums);
    albums->setImagePickerController(p);
    return p;
}

lib::AssetFilter VistaImagePickerController::assetFilter() const
{
    // 1 maps to photos, 2 to videos, and any other value to all assets.
    return filter_ == 1 ? lib::AssetFilter::Photos : filter_ == 2 ? lib::AssetFilter::Videos : lib::AssetFilter::All;
}

QString VistaImagePickerController::selectionInfo() const
{
    const qsizetype n = selected_.size();
    if (n == 0)
        return QString();
    // For example, 3 chosen URLs give "%1 items selected" filled in as "3 items selected"; none
    // gives an empty text.
    return localized(n == 1 ? QStringLiteral("item_selected") : QStringLiteral("items_selected")).arg(n);
}

bool VistaImagePickerController::isMinimumSelectionLimitFulfilled() const
{
    // A minimum of 0 or less is always met; the default of 1 needs one chosen URL.
    return minimum_ <= selected_.size();
}

void VistaImagePickerController::done()
{
    // Local files are not in the photo library: the chosen URLs themselves are reported.
    if (auto* d = delegate(); d && d->answersDidSelectAssets())
        d->vista_imagePickerController_didSelectAssets(this, selected_);
}

void VistaImagePickerController::cancel()
{
    if (auto* d = delegate(); d && d->answersDidCancel())
        d->vista_imagePickerControllerDidCancel(this);
}

QList<ui::BarButtonItem*> VistaImagePickerController::selectionToolbarItems(QObject* owner, ui::BarButtonItem** info)
{
    // A label only: it has no action and is disabled, so the tint keeps it black.
    auto* text = ui::BarButtonItem::initWithTitle_style_target_action(QString(), ui::BarButtonItemStyle::Plain, owner, {});
    text->setEnabled(false);
    text->setTintColor(Qt::black);
    if (info)
        *info = text;
    return {ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, owner, {}),
            text,
            ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, owner, {})};
}

QString VistaImagePickerController::localized(const QString& key)
{
    // The table's own texts; these stand in where the table has none.
    static const QHash<QString, QString> fallback{
        {"item_selected", "%1 item selected"},
        {"items_selected", "%1 items selected"},
        {"format_photo", "%1 Photo"},
        {"format_photos", "%1 Photos"},
        {"format_video", "%1 Video"},
        {"format_videos", "%1 Videos"},
        {"format_photo_and_video", "%1 Photo, %2 Video"},
        {"format_photo_and_videos", "%1 Photo, %2 Videos"},
        {"format_photos_and_video", "%1 Photos, %2 Video"},
        {"format_photos_and_videos", "%1 Photos, %2 Videos"},
        {"title", "Photos"},
    };
    const QString s = fnd::localizedString(key, QStringLiteral("VistaImagePicker"));
    // When the lookup returns the key unchanged, the built-in English text is used. A key with no
    // fallback comes back as itself.
    return s == key ? fallback.value(key, s) : s;
}

QImage VistaImagePickerController::placeholderImageWithSize(const QSize& size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    const QColor light(239, 239, 244), dark(179, 179, 182);
    img.fill(light);
    QPainter p(&img);
    const double w = size.width(), h = size.height();
    // Coordinates are scaled from a 68-unit design, so at 68×68 frame a is (16,20,32,24) and b is
    // the same size moved 4 down and 4 right.
    const QRectF a(16 / 68.0 * w, 20 / 68.0 * h, 32 / 68.0 * w, 24 / 68.0 * h);
    p.fillRect(a, dark);
    p.fillRect(a.adjusted(1, 1, -1, -1), light);
    const QRectF b(20 / 68.0 * w, 24 / 68.0 * h, 32 / 68.0 * w, 24 / 68.0 * h);
    // Clears a 1-px margin around b in the light colour first, which cuts a's outline where b
    // overlaps it, so b reads as the front frame.
    p.fillRect(b.adjusted(-1, -1, 1, 1), light);
    p.fillRect(b, dark);
    p.fillRect(b.adjusted(1, 1, -1, -1), light);
    return img;
}
