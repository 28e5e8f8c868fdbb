/*
 * Builds and runs the "New Archive" form. The single name cell comes from NameForm. Return turns
 * the typed text into an archive file name, checks it, and zips the items through an
 * ArchiveDataSource rooted at that file. The job's completion either shows the error in an alert
 * or tells the delegate, which may answer either delegate interface, and pops the screen. working_
 * stays set from start to completion, so a second Return starts nothing.
 */
#include "files/CreateArchiveViewController.h"
#include "files/NameForm.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/ui/NavigationController.h"

CreateArchiveViewController* CreateArchiveViewController::initWithRootDir_withListFile(const QString& root,
                                                                                      const QList<FileItem>& items)
{
    // The constructor is private, so screens are made only here, with root and items set before
    // they are shown.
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
    if (!name.endsWith(QLatin1String(".zip"))) {
        // The extension added here must not push a name that fits past the disk's limit.
        const QString fitted = fnd::fitParts(name, QString(), QStringLiteral(".zip"));
        // The fitted name is used only when the typed name is itself within kMaxNameBytes and
        // fitParts returned something. Otherwise ".zip" is appended as is, and a result that is
        // then too long is refused in textFieldShouldReturn.
        name = fnd::utf8Bytes(name) <= fnd::kMaxNameBytes && !fitted.isEmpty() ? fitted : name + QStringLiteral(".zip");
    }
    return name;
}

int CreateArchiveViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return 1;
}

ui::TableViewCell* CreateArchiveViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    return NameForm::nameFieldCell(view()->width(), fnd::L(QStringLiteral("Enter archive's name")), this, field_);
}

bool CreateArchiveViewController::textFieldShouldReturn(ui::TextField* field)
{
    field->resignFirstResponder();
    const QString name = archiveNameFor(field->text());
    const QString errorText = fnd::L(QStringLiteral("Error to archive file")) + QLatin1Char(' ') + name;
    // The typed name is one file name inside `root`, never a path, and never a name of the
    // program's scratch files, which listings hide and the start sweeps away.
    if (!fnd::isSafeName(name) || fnd::ScratchFile::isScratchName(name)) {
        showMessage(errorText);
        return true;
    }
    // Said now, not once the whole archive is written.
    if (fnd::utf8Bytes(name) > fnd::kMaxNameBytes) {
        showMessage(errorText + QLatin1Char('\n') + fnd::L(QStringLiteral("The name is too long.")));
        return true;
    }
    // Checked after validation, so a bad name is still reported while a job runs, but no second
    // job starts.
    if (working_)
        return true;
    // Any indicator left from earlier is removed first, so only one shows.
    dismissHUD();
    displayHUD();
    working_ = true;
    // Kept in a member so the data source outlives this call while the job runs.
    dataSource_ = ArchiveDataSource::initWithRoot_atLocal(root_ + QLatin1Char('/') + name, QString());
    QPointer<CreateArchiveViewController> self(this);
    auto job = dataSource_->doCreateZipFiles_complete(items_, [self](const QString& fileName, fnd::ErrorRef error) {
        // The screen may be gone when the job ends; working_ and the indicator then belong to no
        // one and nothing is shown.
        if (!self)
            return;
        self->working_ = false;
        self->dismissHUD();
        if (error) {
            // The form's text, then what went wrong.
            self->showMessage(fnd::L(QStringLiteral("Error to archive file")) + QLatin1Char(' ') + fileName +
                              QLatin1Char('\n') + error->description);
            return;
        }
        // delegate_ is a QPointer, so it is null here if the delegate was destroyed. Both casts
        // then fail and only the pop is attempted.
        QObject* d = self->delegate_;
        if (auto* fm = dynamic_cast<FileManagerControllerDelegate*>(d); fm && fm->answersMakeSomethingDidFinishReloadData())
            fm->makeSomethingDidFinishReloadData();
        if (auto* ca = dynamic_cast<CreateArchiveViewControllerDelegate*>(d))
            ca->createArchiveSuccess(fileName);
        if (auto* nav = self->navigationController())
            nav->popViewControllerAnimated(true);
    });
    showJobProgress(job, this);
    return true;
}
