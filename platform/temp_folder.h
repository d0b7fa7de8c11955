#pragma once

#include <QString>
#include <QStringList>

// The user's temporary folder: "TEMP" when it is set and not empty, else the system's.
QString temporaryFolder();

// Folders of the user's own where a program may be written and run when the temporary folder
// does not allow it: the runtime folder, then the cache folder. Those the platform lacks are
// left out.
QStringList userProgramFolders();

// False when programs cannot be run from folder (a file system mounted noexec).
bool allowsRunningPrograms(const QString &folder);
