#pragma once

#include <QList>
#include <QString>

// One listed file that gave no output, and why.
struct FailedItem
{
    QString fileName;
    QString reason;
};

// "Done." alone when every file converted; otherwise followed by how many files failed and
// one line per failure (the first 20, then how many more).
QString closingMessage(int itemCount, const QList<FailedItem> &failures);

struct ChildOutcome;

// Why a converter run gave no output, from what the child did: the system's reason when it
// could not be started, its own first error line when it wrote one. Empty when it worked.
QString conversionFailureReason(const ChildOutcome &outcome, bool outputExists);
