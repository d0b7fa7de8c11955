#pragma once

#include <functional>
#include <stdexcept>

#include <QString>

#include "main_window/support_contact.h"

class Dialogs;

// A step that fails throws this (or any std::exception) with the failure's own description.
class StepFailure : public std::runtime_error
{
public:
    explicit StepFailure(const QString &description);
};

// Descriptions of the failures the numbered steps can meet.
namespace failure {
inline const char *const kTypeMismatch = "Type mismatch";
inline const char *const kOverflow = "Overflow";
inline const char *const kDivisionByZero = "Division by zero";
inline const char *const kInvalidPicture = "Invalid picture";
} // namespace failure

inline const char *const kSupportAddress = support::kAddress;

// The "Application Error" box: description, where it failed and a request to tell support.
QString ApplicationErrorText(const QString &description, const QString &location, int line);
void ShowApplicationError(Dialogs &dialogs, const QString &description, const QString &location,
                          int line);

// Runs a procedure's numbered steps: a failing step is reported with its number and the
// procedure goes on with the next one.
class ErrorTrap
{
public:
    ErrorTrap(Dialogs &dialogs, QString location);

    // True when the step completed.
    bool run(int line, const std::function<void()> &step);
    // The test's answer; true when the test itself failed, so that the block it guards runs.
    bool test(int line, const std::function<bool()> &condition);

private:
    Dialogs &dialogs_;
    QString location_;
};
