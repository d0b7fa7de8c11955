#include "batch/batch_report.h"

#include "batch/child_runner.h"

namespace {
constexpr int kMaxListed = 20;
}

QString closingMessage(int itemCount, const QList<FailedItem> &failures)
{
    QString text = QStringLiteral("Done.");
    if (failures.isEmpty())
        return text;
    text += QStringLiteral("\n%1 of %2 files could not be converted:")
                .arg(failures.size())
                .arg(itemCount);
    for (qsizetype i = 0; i < failures.size() && i < kMaxListed; ++i)
        text += QStringLiteral("\n%1: %2").arg(failures[i].fileName, failures[i].reason);
    if (failures.size() > kMaxListed)
        text += QStringLiteral("\nand %1 more").arg(failures.size() - kMaxListed);
    return text;
}

QString conversionFailureReason(const ChildOutcome &outcome, bool outputExists)
{
    const bool crashed = outcome.crashed;
    const int exitCode = outcome.exitCode;
    const QString &firstErrorLine = outcome.firstErrorLine;
    if (!outcome.started) {
        const QString text = QStringLiteral("the converter could not be started");
        return outcome.startError.isEmpty() ? text
                                            : text + QStringLiteral(": ") + outcome.startError;
    }
    if (!firstErrorLine.isEmpty() && (crashed || exitCode != 0 || !outputExists))
        return firstErrorLine;
    if (crashed)
        return QStringLiteral("the converter stopped unexpectedly");
    if (exitCode != 0)
        return QStringLiteral("the converter failed (exit code %1)").arg(exitCode);
    if (!outputExists)
        return QStringLiteral("the converter wrote no output file");
    return {};
}
