/*
 * Loads a PDF into a QPdfDocument owned by the controller and shows it in a QPdfView below a bar
 * holding the title and Done. initWithFile refuses a path that is not a file, a document that
 * fails to load and one with no pages. loadView builds the bar and pages, and Done hands closing
 * to the delegate.
 */
#include "files/PdfViewerController.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Controls.h"

#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfView>

namespace {

// Height of the top bar; the pages start just below it.
constexpr int kBarHeight = 44;

// The reader's root: a bar with the title and Done on top, the pages below.
class PdfRootView : public ui::View {
public:
    using ui::View::View;
    ui::Label* title = nullptr;
    ui::Button* doneButton = nullptr;
    QPdfView* pages = nullptr;

protected:
    void layoutSubviews() override
    {
        const int w = width();
        // With a width of 400, Done spans x 330 to 394 and the title spans 70 to 330. The equal 70
        // insets keep the title centred and clear of Done.
        doneButton->setGeometry(w - 70, 0, 64, kBarHeight);
        title->setGeometry(70, 0, w - 140, kBarHeight);
        pages->setGeometry(0, kBarHeight, w, height() - kBarHeight);
    }
};

} // namespace

PdfViewerController* PdfViewerController::initWithFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return nullptr;
    auto doc = std::make_unique<QPdfDocument>();
    // A document that loads but has zero pages is refused too, so every viewer has at least one
    // page to show.
    if (doc->load(path) != QPdfDocument::Error::None || doc->pageCount() <= 0)
        return nullptr;
    auto* vc = new PdfViewerController;
    // The controller owns the document; the QPdfView only points at it.
    vc->document_ = std::move(doc);
    vc->setTitle(QFileInfo(path).fileName());
    return vc;
}

PdfViewerController::~PdfViewerController()
{
    // The view (and the QPdfView on it) may outlive this object briefly; detach it
    // from the document first.
    if (pdfView_)
        pdfView_->setDocument(nullptr);
}

int PdfViewerController::pageCount() const
{
    return document_ ? document_->pageCount() : 0;
}

void PdfViewerController::loadView()
{
    auto* root = new PdfRootView;
    root->resize(fnd::Device::screenSize().toSize());
    root->setBackgroundColor(QColor(0xF2, 0xF2, 0xF2));

    root->title = new ui::Label(root);
    root->title->setText(title());
    root->title->setTextAlignment(ui::TextAlignment::Center);

    root->doneButton = new ui::Button(ui::ButtonType::System, root);
    root->doneButton->setTitle_forState(fnd::L(QStringLiteral("Done")), ui::StateNormal);
    root->doneButton->addTarget_action_forControlEvents(this, [this](ui::Control*) { done(); }, ui::TouchUpInside);

    pdfView_ = new QPdfView(root);
    pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    pdfView_->setDocument(document_.get());
    root->pages = pdfView_;
    setView(root);
    // layoutSubviews dereferences all three child pointers, so layout is requested only after they
    // are all set.
    root->setNeedsLayout();
}

void PdfViewerController::done()
{
    // With no delegate set, Done and Escape do nothing, yet dismissWithEscape still reports Escape
    // as handled.
    if (auto* d = delegate())
        d->dismissPdfViewer(this);
}
