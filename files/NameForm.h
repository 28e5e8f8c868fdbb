#pragma once
// The one-field name forms (new folder, new archive, rename) share how a typed name is
// read and how the field's row is built.
#include "platform/ui/Controls.h"
#include "platform/ui/TableViewCell.h"

#include <QPointer>
#include <QString>

namespace NameForm {

// The name without leading and trailing spaces and tabs (other white space is kept).
QString trimBlanks(const QString& s);

// The row holding the form's one name field, `width` wide, focused; a rebuilt row keeps
// what was already typed in `field`, which then points at the new field.
ui::TableViewCell* nameFieldCell(int width, const QString& placeholder, ui::TextFieldDelegate* delegate,
                                 QPointer<ui::TextField>& field);

} // namespace NameForm
