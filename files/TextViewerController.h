#pragma once
#include "platform/ui/ViewController.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTextBrowser>



// A read-only reader for one local text document: plain text, HTML or RTF by its name's
// extension. The file is read off the GUI thread. Nothing is fetched from a network and
// nothing runs: resources are taken only from files in the document's own folder, and
// links are not followed.
class TextViewerController : public ui::ViewController {
    Q_OBJECT
public:
    static TextViewerController* initWithFile(const QString& path);

    QString path() const { return path_; }
    QTextBrowser* textView() const { return textView_; }
    // True once the file was read and shown (or its error shown).
    bool isLoaded() const { return loaded_; }

    void loadView() override;

    // The text of an RTF document, without its formatting.
    static QString rtfToPlainText(const QByteArray& rtf);
    // The text of a file's bytes: a byte-order mark, an HTML charset, UTF-8, else Latin-1.
    static QString decodeText(const QByteArray& data, bool html);

    // At most this much of a file is shown.
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

private:
    TextViewerController() = default;
    void startReading();
    void show(const QByteArray& data, bool truncated, const QString& error);

    QString path_;
    QPointer<QTextBrowser> textView_;
    bool loaded_ = false;
};
