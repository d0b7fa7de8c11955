#pragma once

#include <QString>

#include "main_window/support_contact.h"
#include "platform/error_trap.h"

class Dialogs;

inline const char *const kSupportAddress = support::kAddress;

// The "Application Error" box: description, where it failed and a request to tell support.
QString ApplicationErrorText(const QString &description, const QString &location, int line);
void ShowApplicationError(Dialogs &dialogs, const QString &description, const QString &location,
                          int line);
// Failed steps reported in that box.
StepReport applicationErrorReport(Dialogs &dialogs);
