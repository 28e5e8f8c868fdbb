#include "CreateFolderViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/SafeName.h"
#include "platform/ui/NavigationController.h"

namespace {

QString trimBlanks(const QString& s)
{
    int b = 0, e = int(s.size());
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

} // namespace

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
    auto* cell = new ui::TableViewCell(ui::CellStyle::Subtitle, QStringLiteral("_createFolder_Cell"));
    cell->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    QString typed = field_ ? field_->text() : QString();
    auto* field = new ui::TextField(cell->contentView());
    field->setGeometry(10, 10, view()->width() - 20, 40);
    field->setPlaceholder(fnd::L(QStringLiteral("Enter folder's name")));
    field->setDelegate(this);
    field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    field->setText(typed);
    field_ = field;
    field->becomeFirstResponder();
    return cell;
}

bool CreateFolderViewController::textFieldShouldReturn(ui::TextField* field)
{
    field->resignFirstResponder();
    QString name = trimBlanks(field->text());
    if (name.isEmpty())
        name = QStringLiteral("New Folder");
    const QString errorText = fnd::L(QStringLiteral("Error to create folder")) + QLatin1Char(' ') + name;
    // A typed name is one folder name; a separator or ".." never reaches the store.
    if (!fnd::isSafeName(name)) {
        showMessage(errorText);
        return true;
    }
    displayHUD();
    QPointer<CreateFolderViewController> self(this);
    auto store = dataSource_;
    store->makePath_complete(name, [self, store, errorText](fnd::ErrorRef error) {
        if (!self)
            return;
        self->dismissHUD();
        if (error) {
            self->showMessage(errorText);
            return;
        }
        if (auto* d = self->delegate(); d && d->answersMakeSomethingDidFinishReloadData())
            d->makeSomethingDidFinishReloadData();
        if (auto* nav = self->navigationController())
            nav->popViewControllerAnimated(true);
    });
    return true;
}
