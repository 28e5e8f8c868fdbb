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

// Why a failure of the file layer happened, in words a user reads ("the disk is full", "the
// disk is read-only"), never the system's own text, which carries a full path; an error of
// another domain already says it in its description. `targetName` is the name found taken
// for EEXIST.
QString causeInWords(const ErrorRef& e, const QString& targetName = {});
// The error a user sees: "<what>: <cause>.", domain and code kept as the file layer made
// them. A failure at an entry inside a folder (`inside`) names that entry too, below the
// folder's own name `top`, so a folder of hundreds of files says which one stopped it.
ErrorRef inWords(const ErrorRef& e, const QString& what, const QString& targetName = {}, const QString& top = {});

} // namespace fnd
