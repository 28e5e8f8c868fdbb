#pragma once
#include <QByteArray>
#include <QMap>

#include <cstddef>
#include <functional>
#include <string>

namespace net {

// A streaming parser of multipart/form-data bodies. Chunks may be split anywhere (inside
// a boundary, a header or a CRLF); the events are the same for every split. Memory stays
// bounded: a part's content is handed on as it arrives, only a part's header block and a
// possible partial boundary are kept.
class MultipartParser {
public:
    // Header names are lower-cased; values are kept as sent.
    using Headers = QMap<QByteArray, QByteArray>;
    struct Delegate {
        std::function<void(const Headers&)> partStart;
        std::function<void(const char* data, size_t len)> partContent;
        std::function<void()> partEnd;
    };
    struct Limits {
        size_t maxHeaderBytes = 8 * 1024;   // one part's header block
        int maxParts = 1000;
    };

    MultipartParser(const QByteArray& boundary, Delegate delegate, Limits limits);
    MultipartParser(const QByteArray& boundary, Delegate delegate)
        : MultipartParser(boundary, std::move(delegate), Limits()) {}

    // Feeds the next chunk; false once the body is malformed or over a limit (later calls
    // do nothing). Preamble and epilogue are ignored.
    bool feed(const char* data, size_t len);
    // True when the closing boundary was seen.
    bool finished() const { return state_ == State::Done; }
    bool failed() const { return state_ == State::Failed; }
    // True while a part was started and not yet ended (a body cut short).
    bool inPart() const { return state_ == State::Body; }
    int partCount() const { return parts_; }

    // The boundary of a Content-Type header value ("multipart/form-data; boundary=..."),
    // unquoted; empty when the type is not multipart/form-data or has no boundary.
    static QByteArray boundaryFromContentType(const QByteArray& contentType);
    // A parameter of a header value such as Content-Disposition ("filename"), with quotes
    // and backslash escapes removed; `found` tells an empty value from a missing one.
    static QByteArray headerParameter(const QByteArray& value, const QByteArray& name, bool* found = nullptr);

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue, Done, Failed };
    bool step();
    void fail() { state_ = State::Failed; buf_.clear(); }
    bool parseHeaders(const char* p, size_t len);
    int delimiterTail(size_t at) const;

    std::string delimiter_;   // "\r\n--" + boundary
    Delegate d_;
    Limits limits_;
    State state_ = State::Preamble;
    std::string buf_;         // unconsumed bytes (a partial delimiter or header block)
    int parts_ = 0;
};

} // namespace net
