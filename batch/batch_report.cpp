/*
 * Builds the closing box's text and the reason a converter run failed. closingMessage passes each
 * failure's name and reason through oneLine and lists at most kMaxListed of them, each cut by
 * cutShort. The full list goes into the details only when a line was left out or shortened.
 * conversionFailureReason turns a ChildOutcome, and whether a new output appeared, into one
 * reason, which is empty on success.
 */
#include "batch/batch_report.h"

#include <QStringList>

#include "batch/child_runner.h"

namespace {

// Failures listed in the box's text, and the longest line there; anything more is in the
// details. Longer lines would wrap, and many lines would push the OK button off a laptop's
// screen.
constexpr int kMaxListed = 10;
constexpr int kMaxLineLength = 100;

QString cutShort(const QString &line)
{
    if (line.size() <= kMaxLineLength)
        return line;
    // Never between the halves of a surrogate pair.
    qsizetype end = kMaxLineLength - 1;
    // end is 99, so a 150-character line becomes 99 characters plus the ellipsis, 100 in all. When
    // the last kept character would be a high surrogate, one fewer is kept.
    if (line[end - 1].isHighSurrogate())
        --end;
    return line.left(end) + QChar(0x2026);
}

} // namespace

QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Each escape is made of printable characters, so the result never holds a line break. A name
    // holding U+001B comes out as \x1b, in lower-case hex padded to two digits.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

ClosingMessage closingMessage(int itemCount, const QList<FailedItem> &failures)
{
    ClosingMessage message{QStringLiteral("Done."), {}};
    if (failures.isEmpty())
        return message;
    message.text += QStringLiteral("\n%1 of %2 files could not be converted:")
                        .arg(failures.size())
                        .arg(itemCount);
    QStringList lines;
    for (const FailedItem &failure : failures)
        lines.append(oneLine(failure.fileName) + QStringLiteral(": ") + oneLine(failure.reason));
    // whole stays true only when there are no more than kMaxListed lines and none is shortened
    // below. With 12 failures it is false at once: the box lists 10 and names 2 more, and the
    // details hold all 12.
    bool whole = lines.size() <= kMaxListed;
    for (qsizetype i = 0; i < lines.size() && i < kMaxListed; ++i) {
        const QString shown = cutShort(lines[i]);
        whole = whole && shown == lines[i];
        message.text += QLatin1Char('\n') + shown;
    }
    if (lines.size() > kMaxListed) {
        message.text += QStringLiteral("\nand %1 more, every one listed in the details")
                            .arg(lines.size() - kMaxListed);
    } else if (!whole) {
        message.text += QStringLiteral("\nEvery line in full is in the details.");
    }
    if (!whole)
        message.details = lines.join(QLatin1Char('\n'));
    return message;
}

QString conversionFailureReason(const ChildOutcome &outcome, bool outputWritten)
{
    const bool crashed = outcome.crashed;
    const int exitCode = outcome.exitCode;
    const QString &firstErrorLine = outcome.firstErrorLine;
    if (!outcome.started) {
        const QString text = QStringLiteral("the converter could not be started");
        return outcome.startError.isEmpty() ? text
                                            : text + QStringLiteral(": ") + outcome.startError;
    }
    // The child's own error line is used only when the run really failed. A run that did not
    // crash, exited 0 and wrote its output gives an empty reason, even if it printed to stderr.
    if (!firstErrorLine.isEmpty() && (crashed || exitCode != 0 || !outputWritten))
        return firstErrorLine;
    if (crashed)
        return QStringLiteral("the converter stopped unexpectedly");
    if (exitCode != 0)
        return QStringLiteral("the converter failed (exit code %1)").arg(exitCode);
    if (!outputWritten)
        return QStringLiteral("the converter wrote no output file");
    return {};
}
