#pragma once

#include <functional>
#include <stdexcept>

#include <QString>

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

// Shows one failed step: its description, the procedure's location text and the step number.
using StepReport =
    std::function<void(const QString &description, const QString &location, int line)>;

// Runs a procedure's numbered steps: a failing step is reported with its number and the
// procedure goes on with the next one.
class ErrorTrap
{
public:
    ErrorTrap(StepReport report, QString location);

    // True when the step completed.
    bool run(int line, const std::function<void()> &step);
    // The test's answer; true when the test itself failed, so that the block it guards runs.
    bool test(int line, const std::function<bool()> &condition);

private:
    StepReport report_;
    QString location_;
};
