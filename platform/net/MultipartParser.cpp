#include "platform/net/MultipartParser.h"

#include <cstring>

namespace net {

namespace {

QByteArray trimmed(const QByteArray& s) { return s.trimmed(); }

// Splits "a; b=c; d=\"e;f\"" at the semicolons that are outside quotes.
QList<QByteArray> splitParameters(const QByteArray& value)
{
    QList<QByteArray> out;
    QByteArray cur;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(cur);
            cur.clear();
            continue;
        }
        cur.append(c);
    }
    out.append(cur);
    return out;
}

QByteArray unquote(const QByteArray& v)
{
    QByteArray s = trimmed(v);
    if (s.size() >= 2 && s.startsWith('"') && s.endsWith('"'))
        return s.mid(1, s.size() - 2);
    return s;
}

} // namespace

MultipartParser::MultipartParser(const QByteArray& boundary, Delegate delegate, Limits limits)
    : delimiter_("\r\n--" + boundary.toStdString()), d_(std::move(delegate)), limits_(limits)
{
    // The first boundary may open the body without a line break before it.
    buf_ = "\r\n";
    if (boundary.isEmpty())
        state_ = State::Failed;
}

bool MultipartParser::feed(const char* data, size_t len)
{
    if (state_ == State::Failed)
        return false;
    if (state_ == State::Done || state_ == State::Epilogue)
        return true;
    // The common case of a large part: nothing held back, and no delimiter in this chunk.
    // Its content goes out without a copy; only a possible partial delimiter is kept.
    const size_t dl = delimiter_.size();
    if (state_ == State::Body && buf_.empty() && len >= dl &&
        !::memmem(data, len, delimiter_.data(), dl)) {
        const size_t safe = len - (dl - 1);
        if (d_.partContent)
            d_.partContent(data, safe);
        buf_.assign(data + safe, len - safe);
        return state_ != State::Failed;
    }
    buf_.append(data, len);
    while (step()) {
    }
    return state_ != State::Failed;
}

// Consumes what it can from buf_; true when it made progress and may go on.
bool MultipartParser::step()
{
    const size_t dl = delimiter_.size();
    switch (state_) {
    case State::Preamble: {
        size_t f = buf_.find(delimiter_);
        if (f == std::string::npos) {
            if (buf_.size() > dl)
                buf_.erase(0, buf_.size() - (dl - 1));
            return false;
        }
        buf_.erase(0, f + dl);
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        if (buf_.size() < 2)
            return false;
        if (buf_[0] == '-' && buf_[1] == '-') {
            state_ = State::Done;
            buf_.clear();
            return false;
        }
        // Transport padding (blanks) may follow the boundary before its line break.
        size_t i = 0;
        while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t'))
            ++i;
        if (i > 64) {
            fail();
            return false;
        }
        if (buf_.size() < i + 2)
            return false;
        if (buf_[i] != '\r' || buf_[i + 1] != '\n') {
            fail();
            return false;
        }
        buf_.erase(0, i + 2);
        state_ = State::Headers;
        return true;
    }
    case State::Headers: {
        size_t end;
        size_t consumed;
        if (buf_.size() >= 2 && buf_[0] == '\r' && buf_[1] == '\n') {
            end = 0;
            consumed = 2;
        } else {
            size_t f = buf_.find("\r\n\r\n");
            if (f == std::string::npos) {
                if (buf_.size() > limits_.maxHeaderBytes)
                    fail();
                return false;
            }
            end = f;
            consumed = f + 4;
        }
        if (end > limits_.maxHeaderBytes || ++parts_ > limits_.maxParts) {
            fail();
            return false;
        }
        if (!parseHeaders(buf_.data(), end))
            return false;
        buf_.erase(0, consumed);
        state_ = State::Body;
        return true;
    }
    case State::Body: {
        size_t f = buf_.find(delimiter_);
        if (f == std::string::npos) {
            // Everything but a possible partial delimiter at the end is content.
            if (buf_.size() >= dl) {
                size_t safe = buf_.size() - (dl - 1);
                if (d_.partContent)
                    d_.partContent(buf_.data(), safe);
                buf_.erase(0, safe);
            }
            return false;
        }
        if (f > 0 && d_.partContent)
            d_.partContent(buf_.data(), f);
        buf_.erase(0, f);
        // A part ends only at a whole boundary line: the delimiter then "--" or a line break.
        const int tail = delimiterTail(dl);
        if (tail == 0)
            return false;
        if (tail < 0) {
            fail();
            return false;
        }
        buf_.erase(0, dl);
        state_ = State::AfterDelimiter;
        if (d_.partEnd)
            d_.partEnd();
        return state_ != State::Failed;
    }
    case State::Epilogue:
    case State::Done:
        buf_.clear();
        return false;
    case State::Failed:
        return false;
    }
    return false;
}

// What follows a delimiter at `at`: 1 a valid ending ("--", or blanks then CRLF), 0 not
// known yet, -1 anything else.
int MultipartParser::delimiterTail(size_t at) const
{
    if (buf_.size() < at + 2)
        return 0;
    if (buf_[at] == '-' && buf_[at + 1] == '-')
        return 1;
    size_t i = at;
    while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t'))
        ++i;
    if (i - at > 64)
        return -1;
    if (buf_.size() < i + 2)
        return 0;
    return buf_[i] == '\r' && buf_[i + 1] == '\n' ? 1 : -1;
}

bool MultipartParser::parseHeaders(const char* p, size_t len)
{
    Headers headers;
    QByteArray block(p, int(len));
    const QList<QByteArray> lines = block.split('\n');
    QByteArray lastName;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if ((line[0] == ' ' || line[0] == '\t') && !lastName.isEmpty()) {
            headers[lastName] += ' ' + line.trimmed();   // folded continuation
            continue;
        }
        int colon = line.indexOf(':');
        if (colon <= 0) {
            fail();
            return false;
        }
        lastName = line.left(colon).trimmed().toLower();
        headers[lastName] = line.mid(colon + 1).trimmed();
    }
    if (d_.partStart)
        d_.partStart(headers);
    return state_ != State::Failed;
}

QByteArray MultipartParser::boundaryFromContentType(const QByteArray& contentType)
{
    const QList<QByteArray> pieces = splitParameters(contentType);
    if (pieces.size() < 2 || trimmed(pieces[0]).toLower() != "multipart/form-data")
        return {};
    for (int i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = trimmed(pieces[i]);
        int eq = piece.indexOf('=');
        if (eq <= 0 || eq == piece.size() - 1)
            continue;
        if (trimmed(piece.left(eq)).toLower() != "boundary")
            continue;
        QByteArray b = unquote(piece.mid(eq + 1));
        // RFC 2046: 1 to 70 characters; a longer one is refused rather than searched for.
        if (b.isEmpty() || b.size() > 70 || b.contains('\r') || b.contains('\n'))
            return {};
        return b;
    }
    return {};
}

QByteArray MultipartParser::headerParameter(const QByteArray& value, const QByteArray& name, bool* found)
{
    if (found)
        *found = false;
    const QList<QByteArray> pieces = splitParameters(value);
    for (int i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = trimmed(pieces[i]);
        int eq = piece.indexOf('=');
        if (eq <= 0)
            continue;
        if (trimmed(piece.left(eq)).toLower() != name.toLower())
            continue;
        if (found)
            *found = true;
        // Browsers escape '"' and line breaks as %22, %0D, %0A and send '\' as it is, so a
        // backslash is not an escape here (the caller splits names on it).
        return unquote(piece.mid(eq + 1));
    }
    return {};
}

} // namespace net
