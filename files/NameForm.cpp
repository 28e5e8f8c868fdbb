/*
 * Shares three steps among the name forms: trimming a typed name, building the focused name-field
 * row and ending a change made in the store.
 */
#include "files/NameForm.h"

#include "platform/ui/NavigationController.h"
#include "shell/HUDTableViewController.h"

namespace NameForm {

QString trimBlanks(const QString& s)
{
    // For example, " \tA b \n" becomes "A b \n": the leading space and tab go, and the trailing
    // "\n" stops the right-hand scan.
    int b = 0, e = int(s.size());
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

ui::TableViewCell* nameFieldCell(int width, const QString& placeholder, ui::TextFieldDelegate* delegate,
                                 QPointer<ui::TextField>& field)
{
    auto* cell = new ui::TableViewCell(ui::CellStyle::Subtitle, QStringLiteral("_createFolder_Cell"));
    cell->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    // The old field's text is read before `field` is repointed. When the old field has already
    // been destroyed, the QPointer is null and the new field starts empty.
    const QString typed = field ? field->text() : QString();
    auto* f = new ui::TextField(cell->contentView());
    f->setGeometry(10, 10, width - 20, 40);
    f->setPlaceholder(placeholder);
    f->setDelegate(delegate);
    f->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    f->setText(typed);
    field = f;
    f->becomeFirstResponder();
    return cell;
}

void finishChange(HUDTableViewController* form, FileManagerControllerDelegate* delegate, const fnd::ErrorRef& error,
                  const QString& errorText)
{
    form->dismissHUD();
    if (error) {
        form->showMessage(errorText);
        return;
    }
    if (delegate && delegate->answersMakeSomethingDidFinishReloadData())
        delegate->makeSomethingDidFinishReloadData();
    // Goes back only when the form sits in a navigation controller.
    if (auto* nav = form->navigationController())
        nav->popViewControllerAnimated(true);
}

} // namespace NameForm
