#pragma once
#include <QString>
#include <QVariantList>

#include <functional>

// What the forms and choosers a file list opens tell it. Every operation is optional:
// the defaults do nothing, and answers...() says whether a holder answers it.
class FileManagerControllerDelegate {
public:
    virtual ~FileManagerControllerDelegate() = default;

    // Something changed: list again.
    virtual void makeSomethingDidFinishReloadData() {}
    virtual bool answersMakeSomethingDidFinishReloadData() const { return false; }

    virtual void resetMarkArray() {}
    virtual void getListFiles() {}
    virtual void showRenameView(int row) { (void)row; }
    virtual void showEditTextView(const QString& path) { (void)path; }
    virtual void showNewFolderView() {}
    virtual void showMoveView() {}
    virtual void showDeleteView() {}
    // The marked file records and the marked folder records, each in row order.
    virtual void buildListItemsToMove(const std::function<void(const QVariantList& files, const QVariantList& folders)>& block)
    {
        block({}, {});
    }
};
