#pragma once

#include <QList>
#include <QString>

// One listed file that gave no output, and why.
struct FailedItem
{
    QString fileName;
    QString reason;
};

// The closing box: its text, and the full list of failures for its details when the text
// cannot hold them all (empty otherwise).
struct ClosingMessage
{
    QString text;
    QString details;
};

// "Done." alone when every file converted; otherwise followed by how many files failed and
// one line per failure: all of them when they are few and short, else the first ones, cut
// short, with every failure in full in the details. However many fail, the box keeps to a
// few lines and fits the screen.
ClosingMessage closingMessage(int itemCount, const QList<FailedItem> &failures);

// text on one line: control characters (a name may hold any of them) written as escapes.
QString oneLine(const QString &text);

struct ChildOutcome;

// Why a converter run gave no output, from what the child did: the system's reason when it
// could not be started, its own first error line when it wrote one. Empty when it worked.
// outputWritten: a new output file is in place.
QString conversionFailureReason(const ChildOutcome &outcome, bool outputWritten);
