#pragma once
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

#include <memory>

class QPdfDocument;
class QPdfView;
class PdfViewerController;

class PdfViewerControllerDelegate {
public:
    virtual ~PdfViewerControllerDelegate() = default;
    // The viewer's Done button: the owner closes it.
    virtual void dismissPdfViewer(PdfViewerController* viewer) = 0;
};

// A full-screen reader for one PDF document: pages one after another, fitted to the
// width, with a Done button.
class PdfViewerController : public ui::ViewController {
    Q_OBJECT
public:
    // Opens the file (no password); null when it is not a readable PDF document.
    static PdfViewerController* initWithFile(const QString& path);
    ~PdfViewerController() override;

    PdfViewerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PdfViewerControllerDelegate* d) { delegate_ = d; }

    QPdfDocument* document() const { return document_.get(); }
    QPdfView* pdfView() const { return pdfView_; }
    int pageCount() const;

    void loadView() override;
    // The Done button's action.
    void done();
    bool dismissWithEscape() override
    {
        done();
        return true;
    }

private:
    PdfViewerController() = default;
    std::unique_ptr<QPdfDocument> document_;
    QPdfView* pdfView_ = nullptr;
    ui::WeakRef<PdfViewerControllerDelegate> delegate_;
};
