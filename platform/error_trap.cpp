/*
 * Runs numbered steps so that any std::exception a step throws becomes one report carrying its
 * message, the trap's location and the step number, after which the caller goes on.
 */
#include "platform/error_trap.h"

#include <exception>

StepFailure::StepFailure(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

ErrorTrap::ErrorTrap(StepReport report, QString location)
    : report_(std::move(report))
    , location_(std::move(location))
{
}

bool ErrorTrap::run(int line, const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        // With no report set the failure is dropped silently, but the step still counts as failed.
        if (report_)
            report_(QString::fromStdString(e.what()), location_, line);
        return false;
    }
}

bool ErrorTrap::test(int line, const std::function<bool()> &condition)
{
    bool answer = true;
    // answer keeps its initial true when condition throws.
    run(line, [&] { answer = condition(); });
    return answer;
}
