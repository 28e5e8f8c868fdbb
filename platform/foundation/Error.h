#pragma once
#include <QString>
#include <memory>

namespace fnd {

// An error as the system passes it around: a domain, a code and a text a user can read.
// Completions that "complete with an error or nothing" take an ErrorRef that is null on success.
struct Error {
    QString domain;
    int code = 0;
    QString description;
    // Where below the item an operation was given the failure lay (a folder copy refused
    // for one file inside), as a path relative to that item; empty for the item itself.
    QString inside = {};
};
using ErrorRef = std::shared_ptr<const Error>;

inline ErrorRef makeError(const QString& domain, int code, const QString& description = {})
{
    return std::make_shared<Error>(Error{domain, code, description.isEmpty() ? domain : description});
}

// errno-style failures of the file layer: domain "NSPOSIXErrorDomain", code errno.
ErrorRef posixError(int err, const QString& context);

} // namespace fnd
