/*
 * Builds and shows the "Application Error" message and wraps it as a StepReport, so failed steps
 * anywhere can show the same box.
 */
#include "main_window/error_report.h"

#include "platform/dialogs.h"

QString ApplicationErrorText(const QString &description, const QString &location, int line)
{
    // location is placed directly before "at line ", so it is expected to end in a space, as
    // FolderWalk::kLocation does.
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

StepReport applicationErrorReport(Dialogs &dialogs)
{
    // dialogs is captured by reference and must outlive the returned report.
    return [&dialogs](const QString &description, const QString &location, int line) {
        ShowApplicationError(dialogs, description, location, line);
    };
}
