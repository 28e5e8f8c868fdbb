/*
 * Shows one local file read-only in a text browser, as HTML, RTF text or plain text by its file
 * name. loadView builds the browser and starts a job that reads at most kMaxBytes of the file off
 * the GUI thread; when the job ends, show picks the format and decodes the bytes through
 * decodeText or RtfText. The browser loads resources only from files inside the document's folder,
 * and RtfText walks RTF groups and control words to keep only visible text.
 */
#include "files/TextViewerController.h"

#include "platform/foundation/Job.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/View.h"
#include "shell/NSString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>

#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Resources of a shown document come only from files in its own folder (a picture beside
// a saved page); anything else, from a network above all, is refused.
class LocalOnlyBrowser : public QTextBrowser {
public:
    // The folder is made canonical once, so resource paths can be compared to it after resolving
    // links; a folder that does not exist leaves it empty.
    LocalOnlyBrowser(const QString& folder, QWidget* parent) : QTextBrowser(parent), folder_(QDir(folder).canonicalPath())
    {
        // Links are neither opened nor handed on, and the text cannot be edited.
        setReadOnly(true);
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setUndoRedoEnabled(false);
        setFrameShape(QFrame::NoFrame);
        QFont f = font();
        f.setPixelSize(15);
        setFont(f);
        document()->setDocumentMargin(12);
    }

    QVariant loadResource(int type, const QUrl& name) override
    {
        // Network and other absolute URLs are refused, and so is every resource when the folder is
        // unknown.
        if (folder_.isEmpty() || !(name.isRelative() || name.isLocalFile()))
            return {};
        // A relative name is taken against the document's folder, not the browser's search paths.
        const QString asked = name.isLocalFile() ? name.toLocalFile() : QDir(folder_).filePath(name.path());
        const QString real = QFileInfo(asked).canonicalFilePath();
        // Resolving symlinks and ".." before the prefix test keeps "../x.png" from a page in /a/b,
        // which becomes /a/x.png, out; a missing file gives an empty path and is refused too.
        if (real.isEmpty() || !real.startsWith(folder_ + QLatin1Char('/')))
            return {};
        return QTextBrowser::loadResource(type, QUrl::fromLocalFile(real));
    }

private:
    QString folder_;
};

// Destinations whose text is not part of the document.
bool isHiddenDestination(const QByteArray& word)
{
    // Matched only on the first control word of a group, by controlWord.
    static const QList<QByteArray> hidden{"fonttbl",  "colortbl", "stylesheet", "info",    "pict",      "object",
                                          "header",   "headerl",  "headerr",    "headerf", "footer",    "footerl",
                                          "footerr",  "footerf",  "themedata",  "datastore", "listtable",
                                          "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl",
                                          "latentstyles", "filetbl", "fldinst"};
    return hidden.contains(word);
}

// The text of an RTF document, read a character at a time: groups, control words and
// control symbols; what hidden destinations hold is left out.
class RtfText {
public:
    explicit RtfText(const QByteArray& rtf) : rtf_(rtf), n_(int(rtf.size())) {}

    // The loop index is the member i_, so control words and symbols can consume extra characters
    // and leave i_ on their last one for the loop's step.
    QString read()
    {
        bool groupStart = false;
        for (i_ = 0; i_ < n_; ++i_) {
            const char c = rtf_[i_];
            if (c == '{') {
                stack_.append(stack_.last());
                groupStart = true;
                continue;
            }
            // Only the character right after '{' sees the group-start flag; any other character
            // clears it.
            const bool atGroupStart = std::exchange(groupStart, false);
            if (c == '}') {
                // The root state is never popped, so stray closing braces do no harm.
                if (stack_.size() > 1)
                    stack_.removeLast();
                fallbackToSkip_ = 0;
            } else if (c == '\\') {
                // A backslash as the last byte ends reading.
                if (++i_ >= n_)
                    break;
                if (std::isalpha(static_cast<unsigned char>(rtf_[i_])))
                    controlWord(atGroupStart);
                else
                    controlSymbol(rtf_[i_]);
            } else if (c != '\r' && c != '\n') {
                // Line breaks in the source carry no text; only \par and the like make new lines.
                emitByte(c);
            }
        }
        flush();
        return out_;
    }

private:
    struct State {
        bool skip = false;   // inside a destination that is not shown
        int uc = 1;          // characters that stand in for each \uN
    };

    // Bounds-checked, so reading past the end counts as no digit.
    bool isDigit(int at) const { return at < n_ && std::isdigit(static_cast<unsigned char>(rtf_[at])); }

    // A control word at i_, with its numeric parameter; leaves i_ on its last character.
    void controlWord(bool atGroupStart)
    {
        int start = i_;
        while (i_ < n_ && std::isalpha(static_cast<unsigned char>(rtf_[i_])))
            ++i_;
        const QByteArray word = rtf_.mid(start, i_ - start);
        bool hasParam = false;
        int param = 0;
        start = i_;
        if (i_ < n_ && (rtf_[i_] == '-' || isDigit(i_))) {
            ++i_;
            while (isDigit(i_))
                ++i_;
            param = rtf_.mid(start, i_ - start).toInt(&hasParam);
        }
        // A space delimiter is eaten with the word; any other is left for the loop: in "\b0x" i_
        // ends on '0' and the next step reads 'x'.
        if (i_ >= n_ || rtf_[i_] != ' ')
            --i_;   // the delimiter belongs to the text
        // A hidden word marks the whole group skipped, and every group inside it inherits that.
        if (atGroupStart && isHiddenDestination(word))
            stack_.last().skip = true;
        else
            applyWord(word, hasParam, param);
    }

    void applyWord(const QByteArray& word, bool hasParam, int param)
    {
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            emitText(QStringLiteral("\n"));
        } else if (word == "tab") {
            emitText(QStringLiteral("\t"));
        } else if (word == "emdash") {
            emitText(QString(QChar(0x2014)));
        } else if (word == "endash") {
            emitText(QString(QChar(0x2013)));
        } else if (word == "bullet") {
            emitText(QString(QChar(0x2022)));
        } else if (word == "lquote" || word == "rquote") {
            emitText(QString(QChar(word == "lquote" ? 0x2018 : 0x2019)));
        } else if (word == "ldblquote" || word == "rdblquote") {
            emitText(QString(QChar(word == "ldblquote" ? 0x201C : 0x201D)));
        } else if (word == "uc" && hasParam) {
            // A negative count is treated as zero fallback characters.
            stack_.last().uc = std::max(0, param);
        } else if (word == "u" && hasParam) {
            emitText(QString(QChar(char16_t(param < 0 ? param + 65536 : param))));
            // The next that many bytes, from plain text or \'hh, are the fallback for readers
            // without Unicode and are dropped.
            fallbackToSkip_ = stack_.last().uc;
        }
    }

    // A backslash and one other character at i_.
    void controlSymbol(char s)
    {
        switch (s) {
        case '\'':
            // Needs both hex digits present; i_ is left on the second, and a pair that is not hex
            // emits nothing.
            if (i_ + 2 < n_) {
                bool ok = false;
                const int v = rtf_.mid(i_ + 1, 2).toInt(&ok, 16);
                i_ += 2;
                if (ok)
                    emitByte(char(v));
            }
            break;
        case '*':   // an optional destination: shown by no reader that does not know it
            // Not applied at the root, so a "\*" outside any group never hides the rest of the
            // document.
            if (stack_.size() > 1)
                stack_.last().skip = true;
            break;
        case '~':
            emitText(QString(QChar(0x00A0)));
            break;
        case '_':
            emitText(QStringLiteral("-"));
            break;
        // An optional hyphen shows nothing.
        case '-':
            break;
        case '\r':
        case '\n':
            emitText(QStringLiteral("\n"));
            break;
        default:   // \\, \{, \} and any other escaped character stand for themselves
            emitByte(s);
            break;
        }
    }

    void flush()
    {
        // Bytes are collected and decoded in one run, so text and escaped bytes keep their order
        // with emitted Unicode text.
        if (pending_.isEmpty())
            return;
        // Latin-1 is the fallback when the code-page decoder could not be made.
        out_ += codePage_.isValid() ? codePage_.decode(pending_) : QString::fromLatin1(pending_);
        pending_.clear();
    }
    void emitByte(char c)
    {
        // Fallback bytes are counted off even inside skipped groups.
        if (fallbackToSkip_ > 0) {
            --fallbackToSkip_;
            return;
        }
        if (!stack_.last().skip)
            pending_.append(c);
    }
    void emitText(const QString& s)
    {
        if (stack_.last().skip)
            return;
        // Pending bytes are flushed first so they come out before the new text.
        flush();
        out_ += s;
    }

    // A reference: the parser must not outlive the array it reads.
    const QByteArray& rtf_;
    const int n_;
    int i_ = 0;
    QList<State> stack_{State{}};
    QString out_;
    QByteArray pending_;   // bytes of the document's 8-bit code page, decoded together
    int fallbackToSkip_ = 0;
    QStringDecoder codePage_{"windows-1252"};
};

} // namespace

TextViewerController* TextViewerController::initWithFile(const QString& path)
{
    auto* vc = new TextViewerController;
    vc->path_ = path;
    vc->setTitle(QFileInfo(path).fileName());
    return vc;
}

void TextViewerController::loadView()
{
    ui::ViewController::loadView();
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    auto* browser = new LocalOnlyBrowser(QFileInfo(path_).absolutePath(), root);
    browser->setGeometry(0, 0, root->width(), root->height());
    ui::setAutoresizingMask(browser, ui::FlexibleWidth | ui::FlexibleHeight);
    textView_ = browser;
    startReading();
}

void TextViewerController::startReading()
{
    // Shared so the reading job and its end handler see the same buffer and flag.
    auto data = std::make_shared<QByteArray>();
    auto truncated = std::make_shared<bool>(false);
    const QString path = path_;
    auto job = fnd::Job::create(QStringLiteral("bytes"), [data, truncated, path](fnd::JobContext& ctx) -> fnd::ErrorRef {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return fnd::makeError(QStringLiteral("TextViewer"), 1, f.errorString());
        // Progress totals at most kMaxBytes, even for a larger file.
        ctx.setTotal(std::min(f.size(), kMaxBytes));
        while (!ctx.isCancelled() && data->size() < kMaxBytes) {
            // Reads in chunks of up to 1 MiB and never past kMaxBytes; an empty chunk means the
            // end or a read error.
            const QByteArray chunk = f.read(std::min<qint64>(1 << 20, kMaxBytes - data->size()));
            if (chunk.isEmpty())
                break;
            data->append(chunk);
            ctx.setDone(data->size());
        }
        if (f.error() != QFileDevice::NoError)
            return fnd::makeError(QStringLiteral("TextViewer"), 2, f.errorString());
        *truncated = !f.atEnd();
        return {};
    });
    job->onEnd(this, [this, data, truncated](const fnd::Job& j) {
        // An error description replaces the text; otherwise the bytes are shown.
        show(*data, *truncated, j.error() ? j.error()->description : QString());
    });
    job->start();
}

void TextViewerController::show(const QByteArray& data, bool truncated, const QString& error)
{
    // Marked loaded even when the view is gone, so isLoaded reports the read as finished.
    loaded_ = true;
    if (!textView_)
        return;
    if (!error.isEmpty()) {
        textView_->setPlainText(fnd::L(QStringLiteral("The file cannot be read:")) + QLatin1Char(' ') + error);
        return;
    }
    const QString name = QFileInfo(path_).fileName();
    // HTML is recognised by NSString::isHtml on the name, RTF by a ".rtf" ending in any case;
    // everything else is plain text.
    if (NSString::isHtml(name)) {
        textView_->setHtml(decodeText(data, true));
    } else if (name.endsWith(QLatin1String(".rtf"), Qt::CaseInsensitive)) {
        textView_->setPlainText(rtfToPlainText(data));
    } else {
        textView_->setPlainText(decodeText(data, false));
    }
    // The note is appended after the text so the reader sees that the end is missing.
    if (truncated)
        textView_->append(QStringLiteral("\n") + fnd::L(QStringLiteral("(Only the beginning of this file is shown.)")));
    // The view opens at the top rather than at the appended note.
    textView_->moveCursor(QTextCursor::Start);
}

QString TextViewerController::decodeText(const QByteArray& data, bool html)
{
    // A byte-order mark decides first; an HTML charset is consulted only for HTML without one.
    std::optional<QStringConverter::Encoding> enc = QStringConverter::encodingForData(data);
    if (!enc && html)
        enc = QStringConverter::encodingForHtml(data);
    if (enc) {
        QStringDecoder d(*enc);
        return d.decode(data);
    }
    // Without a known encoding the whole buffer must be valid UTF-8; any bad sequence sends it all
    // to Latin-1, which accepts every byte.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

QString TextViewerController::rtfToPlainText(const QByteArray& rtf)
{
    // Each call makes a fresh parser, so no state carries between documents.
    return RtfText(rtf).read();
}
