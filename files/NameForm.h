#pragma once
// The one-field name forms (new folder, new archive, rename) share how a typed name is
// read and how the field's row is built.
#include "files/FileManagerControllerDelegate.h"

#include "platform/foundation/Error.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableViewCell.h"

#include <QPointer>
#include <QString>

class HUDTableViewController;

namespace NameForm {

// The name without leading and trailing spaces and tabs (other white space is kept).
QString trimBlanks(const QString& s);

// The row holding the form's one name field, `width` wide, focused; a rebuilt row keeps
// what was already typed in `field`, which then points at the new field.
ui::TableViewCell* nameFieldCell(int width, const QString& placeholder, ui::TextFieldDelegate* delegate,
                                 QPointer<ui::TextField>& field);

// Ends the form's change in the store: the indicator goes; an error shows `errorText` and
// the form stays; success lets the delegate reload and goes back.
void finishChange(HUDTableViewController* form, FileManagerControllerDelegate* delegate, const fnd::ErrorRef& error,
                  const QString& errorText);

} // namespace NameForm
