#include "CreateArchiveViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <atomic>

CreateArchiveViewController* CreateArchiveViewController::initWithRootDir_withListFile(const QString& root,
                                                                                      const QList<FileItem>& items)
{
    auto* vc = new CreateArchiveViewController;
    vc->setTitle(fnd::L(QStringLiteral("New Archive")));
    vc->root_ = root;
    vc->items_ = items;
    return vc;
}

QString CreateArchiveViewController::archiveNameFor(const QString& typed)
{
    QString name = typed;
    if (name.isEmpty())
        name = QStringLiteral("Archive.zip");
    if (!name.endsWith(QLatin1String(".zip")))
        name += QStringLiteral(".zip");
    return name;
}

int CreateArchiveViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return 1;
}

ui::TableViewCell* CreateArchiveViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    auto* cell = new ui::TableViewCell(ui::CellStyle::Subtitle, QStringLiteral("_createFolder_Cell"));
    cell->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    const QString typed = field_ ? field_->text() : QString();
    auto* field = new ui::TextField(cell->contentView());
    field->setGeometry(10, 10, view()->width() - 20, 40);
    field->setPlaceholder(fnd::L(QStringLiteral("Enter archive's name")));
    field->setDelegate(this);
    field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    field->setText(typed);
    field_ = field;
    field->becomeFirstResponder();
    return cell;
}

bool CreateArchiveViewController::textFieldShouldReturn(ui::TextField* field)
{
    field->resignFirstResponder();
    const QString name = archiveNameFor(field->text());
    const QString errorText = fnd::L(QStringLiteral("Error to archive file")) + QLatin1Char(' ') + name;
    // The typed name is one file name inside `root`, never a path.
    if (!fnd::isSafeName(name)) {
        showMessage(errorText);
        return true;
    }
    if (working_)
        return true;
    dismissHUD();
    displayHUD();
    working_ = true;
    dataSource_ = ArchiveDataSource::initWithRoot_atLocal(root_ + QLatin1Char('/') + name, QString());
    QPointer<CreateArchiveViewController> self(this);
    auto job = dataSource_;
    // The bar follows the bytes written, one update per percent.
    auto last = std::make_shared<std::atomic<int>>(-1);
    job->setProgress([self, last](qint64 done, qint64 total) {
        if (total <= 0)
            return;
        const int percent = int(std::clamp<qint64>(done * 100 / total, 0, 100));
        if (last->exchange(percent) == percent)
            return;
        fnd::mainAsync([self, percent] {
            if (!self || !self->hud())
                return;
            self->hud()->setMode(ui::HUDMode::Determinate);
            self->hud()->setProgress(float(percent) / 100.f);
        });
    });
    job->doCreateZipFiles_complete(items_, [self, job](const QString& fileName, fnd::ErrorRef error) {
        if (!self)
            return;
        self->working_ = false;
        self->dismissHUD();
        if (error) {
            self->showMessage(fnd::L(QStringLiteral("Error to archive file")) + QLatin1Char(' ') + fileName);
            return;
        }
        QObject* d = self->delegate_;
        if (auto* fm = dynamic_cast<FileManagerControllerDelegate*>(d); fm && fm->answersMakeSomethingDidFinishReloadData())
            fm->makeSomethingDidFinishReloadData();
        if (auto* ca = dynamic_cast<CreateArchiveViewControllerDelegate*>(d))
            ca->createArchiveSuccess(fileName);
        if (auto* nav = self->navigationController())
            nav->popViewControllerAnimated(true);
    });
    return true;
}
