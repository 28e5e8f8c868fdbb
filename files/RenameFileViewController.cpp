/*
 * Shows a one-row rename form for a file or folder record and renames it through the data source
 * when Return is pressed. The cell splits the record's last path component into a name and, for
 * files, an extension, and fills a field for each; name_ and ext_ hold the latest value of each
 * part. Return in either field re-reads only that field, joins both parts with composeName, checks
 * the result with fnd::isSafeName and starts the rename, whose answer goes to
 * NameForm::finishChange with the delegate.
 */
#include "files/RenameFileViewController.h"
#include "files/NameForm.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/SafeName.h"

#include <QLineEdit>

namespace {

QString lastComponent(const QString& name)
{
    // Empty pieces are dropped, so "docs/a.txt/" gives "a.txt"; a name with no pieces, such as ""
    // or "/", comes back unchanged.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? name : parts.last();
}

} // namespace

RenameFileViewController* RenameFileViewController::initWithPath(const QVariantMap& record)
{
    // The record is kept as given; fields and parts are only made when the table asks for the
    // cell.
    auto* vc = new RenameFileViewController;
    vc->setTitle(fnd::L(QStringLiteral("Rename")));
    vc->oldFile_ = record;
    return vc;
}

bool RenameFileViewController::isFolder() const
{
    return oldFile_.value(FileRecord::isdir).toBool();
}

QString RenameFileViewController::composeName(const QString& name, const QString& ext, bool folder)
{
    // A folder never gets an extension, and an empty extension adds no dot: ("notes", "txt",
    // false) gives "notes.txt", ("notes", "", false) gives "notes".
    if (folder || ext.isEmpty())
        return NameForm::trimBlanks(name);
    return NameForm::trimBlanks(name + QLatin1Char('.') + ext);
}

int RenameFileViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return 1;
}

ui::TableViewCell* RenameFileViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    auto* cell = new ui::TableViewCell(ui::CellStyle::Subtitle, QStringLiteral("_Rename_Cell"));
    cell->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    const int w = view()->width();
    const QString component = lastComponent(oldFile_.value(FileRecord::name).toString());
    const int dot = component.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const bool hasExt = !isFolder() && dot > 0;
    // Once fields exist, a rebuilt cell keeps what was typed; the first time, "a.tar.gz" shows
    // name "a.tar" and extension "gz", and ".bashrc" shows whole as the name.
    const QString shownName = nameField_ ? nameField_->text() : (hasExt ? component.left(dot) : component);
    const QString shownExt = extField_ ? extField_->text() : (hasExt ? component.mid(dot + 1) : QString());

    auto* nameField = new ui::TextField(cell->contentView());
    nameField->setTag(0);
    nameField->setGeometry(10, 10, w - 100, 40);
    nameField->setText(shownName);
    nameField->setDelegate(this);
    nameField->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    nameField_ = nameField;
    if (!isFolder()) {
        auto* extField = new ui::TextField(cell->contentView());
        extField->setTag(1);
        extField->setGeometry(w - 70, 10, 60, 40);
        extField->setText(shownExt);
        extField->setDelegate(this);
        extField->setBorderStyle(ui::TextBorderStyle::RoundedRect);
        extField_ = extField;
        // The parts start as the shown texts, so Return in one field can use the other's value
        // unedited.
        ext_ = extField->text();
    }
    name_ = nameField->text();
    nameField->becomeFirstResponder();
    return cell;
}

void RenameFileViewController::textFieldDidBeginEditing(ui::TextField* field)
{
    // Only the first time the name field gets focus is its text selected; later focus keeps the
    // cursor where the user puts it.
    if (field != nameField_ || nameSelected_)
        return;
    nameSelected_ = true;
    field->lineEdit()->selectAll();
}

bool RenameFileViewController::textFieldShouldReturn(ui::TextField* field)
{
    // Only the field where Return was pressed is re-read; an empty value there keeps the form
    // open.
    if (field == nameField_) {
        name_ = NameForm::trimBlanks(field->text());
        if (name_.isEmpty()) {
            showMessage(QStringLiteral("Invalid file name"));
            return false;
        }
    } else if (field == extField_) {
        ext_ = NameForm::trimBlanks(field->text());
        if (ext_.isEmpty()) {
            showMessage(QStringLiteral("Invalid file extension"));
            return false;
        }
    }
    QString newName = composeName(name_, ext_, isFolder());
    // The name part may still be empty when Return came from the extension field, so the record's
    // own name is used instead.
    if (newName.isEmpty())
        newName = oldFile_.value(FileRecord::name).toString();
    // A typed name is one name in the entry's folder, never a path.
    if (!fnd::isSafeName(newName)) {
        showMessage(QStringLiteral("Invalid file name"));
        return false;
    }
    displayHUD();
    field->resignFirstResponder();
    // The weak pointer lets the answer be dropped if the form is gone; the shared store copy keeps
    // the data source alive until the call answers.
    QPointer<RenameFileViewController> self(this);
    auto store = dataSource_;
    store->renamePath_toNewName_complete(store->currDir(), newName, [self, store](fnd::ErrorRef error) {
        if (!self)
            return;
        // An empty message is passed when there is no error.
        NameForm::finishChange(self, self->delegate(), error, error ? error->description : QString());
    });
    return true;
}
