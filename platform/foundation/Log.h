#pragma once
#include <QString>

// Console lines for diagnostics, one per call, on standard error. Never pass secrets.
namespace fnd {

void log(const QString& line);
// Silences the console (tests that provoke many errors).
void setLogQuiet(bool quiet);

} // namespace fnd
