#include "main_window/error_report.h"

#include <exception>

#include "platform/dialogs.h"

StepFailure::StepFailure(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

QString ApplicationErrorText(const QString &description, const QString &location, int line)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") +
           QString::fromUtf8(kSupportAddress);
}

void ShowApplicationError(Dialogs &dialogs, const QString &description, const QString &location,
                          int line)
{
    dialogs.message(QStringLiteral("Application Error"),
                    ApplicationErrorText(description, location, line), Dialogs::Icon::Warning);
}

ErrorTrap::ErrorTrap(Dialogs &dialogs, QString location)
    : dialogs_(dialogs)
    , location_(std::move(location))
{
}

bool ErrorTrap::run(int line, const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        ShowApplicationError(dialogs_, QString::fromStdString(e.what()), location_, line);
        return false;
    }
}

bool ErrorTrap::test(int line, const std::function<bool()> &condition)
{
    bool answer = true;
    run(line, [&] { answer = condition(); });
    return answer;
}
