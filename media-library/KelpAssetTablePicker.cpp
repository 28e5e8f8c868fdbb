#include "media-library/KelpAssetTablePicker.h"

#include "media-library/KelpImagePickerController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Queues.h"

#include <QImageReader>

KelpAssetTablePicker::KelpAssetTablePicker(const lib::PhotoAlbum& album, QObject* parent)
    : ui::ViewController(parent), album_(album)
{
    setTitle(fnd::L("Searching screenshot"));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { doneAction(); }));
}

std::vector<lib::PhotoAsset> KelpAssetTablePicker::screenshotsOf(const lib::PhotoAlbum& album)
{
    std::vector<lib::PhotoAsset> out;
    for (auto& a : lib::PhotoLibrary::assets(album, lib::AssetFilter::Photos))
        if (a.filePath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            out.push_back(std::move(a));
    return out;
}

void KelpAssetTablePicker::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    setView(root);
    table_ = new ui::TableView(ui::TableViewStyle::Plain, root);
    table_->setGeometry(root->rect());
    table_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table_->setAllowsMultipleSelection(true);
    table_->setDataSource(this);
    table_->setDelegate(this);
    load();
}

void KelpAssetTablePicker::load()
{
    loading_ = true;
    QPointer<KelpAssetTablePicker> self(this);
    const lib::PhotoAlbum album = album_;
    fnd::globalAsync([self, album] {
        auto found = screenshotsOf(album);
        fnd::mainAsync([self, found = std::move(found)]() mutable {
            if (!self)
                return;
            self->assets_ = std::move(found);
            self->chosen_.clear();
            self->loading_ = false;
            self->setTitle(fnd::L("Screens"));
            if (self->table_)
                self->table_->reloadData();
        });
    });
}

ui::TableViewCell* KelpAssetTablePicker::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                        const ui::IndexPath& ip)
{
    auto* cell = tableView->dequeueReusableCellWithIdentifier("Asset");
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Subtitle, "Asset");
    const auto& a = assets_.at(ip.row);
    cell->textLabel()->setText(a.fileName());
    cell->detailTextLabel()->setText(a.date.toString("yyyy-MM-dd HH:mm"));
    // A small thumbnail only: the reader scales while decoding.
    QImageReader reader(a.filePath);
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(64, 64, Qt::KeepAspectRatio));
    cell->imageView()->setImage(reader.read());
    cell->imageView()->setContentMode(ui::ContentMode::ScaleAspectFit);
    return cell;
}

std::optional<ui::IndexPath> KelpAssetTablePicker::tableView_willSelectRowAtIndexPath(ui::TableView*,
                                                                                     const ui::IndexPath& ip)
{
    const int maximum = parent_ ? parent_->maximumImagesCount() : 1000;
    if (chosen_.size() >= maximum)
        return std::nullopt;
    return ip;
}

void KelpAssetTablePicker::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    if (!chosen_.contains(ip.row))
        chosen_.append(ip.row);
}

void KelpAssetTablePicker::tableView_didDeselectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    chosen_.removeAll(ip.row);
}

void KelpAssetTablePicker::doneAction()
{
    QVariantList info;
    for (int row : chosen_) {
        const auto& a = assets_.at(row);
        info << QVariantMap{{kPickerMediaType, kPickerMediaTypePhoto}, {kPickerReferenceURL, a.url}};
    }
    if (parent_)
        parent_->selectedAssets(info);
}
