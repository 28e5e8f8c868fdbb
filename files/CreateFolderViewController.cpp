/*
 * Runs the "New Folder" form. The single name cell comes from NameForm. Return trims the text,
 * falls back to "New Folder" for an empty name, and refuses names that isSafeName rejects. It then
 * asks the store to make the folder in its current folder. NameForm::finishChange ends the change
 * with the delegate and gets a message only when the store reported an error.
 */
#include "files/CreateFolderViewController.h"
#include "files/NameForm.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/SafeName.h"

void CreateFolderViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    setTitle(fnd::L(QStringLiteral("New Folder")));
}

int CreateFolderViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return 1;
}

ui::TableViewCell* CreateFolderViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    return NameForm::nameFieldCell(view()->width(), fnd::L(QStringLiteral("Enter folder's name")), this, field_);
}

bool CreateFolderViewController::textFieldShouldReturn(ui::TextField* field)
{
    field->resignFirstResponder();
    QString name = NameForm::trimBlanks(field->text());
    if (name.isEmpty())
        name = QStringLiteral("New Folder");
    // The message names the folder and the reason it was not made.
    const QString errorText = fnd::L(QStringLiteral("Error to create folder")) + QLatin1Char(' ') + name;
    // A typed name is one folder name; a separator or ".." never reaches the store.
    if (!fnd::isSafeName(name)) {
        showMessage(errorText + QStringLiteral("\nA folder name cannot contain “/” or be “.” or “..”."));
        return true;
    }
    displayHUD();
    QPointer<CreateFolderViewController> self(this);
    // The callback captures its own copy of the shared store, so the store stays alive until
    // makePath calls back, even if the screen is gone by then.
    auto store = dataSource_;
    store->makePath_complete(name, [self, store, errorText](fnd::ErrorRef error) {
        if (!self)
            return;
        NameForm::finishChange(self, self->delegate(), error,
                               error ? errorText + QLatin1Char('\n') + error->description : QString());
    });
    return true;
}
