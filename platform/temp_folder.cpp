/*
 * Chooses where a temporary program may be written: TEMP or the system's temporary folder, then
 * the user's runtime and cache folders. It can also check whether a folder's file system lets
 * programs run from it.
 */
#include "platform/temp_folder.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#endif

QString temporaryFolder()
{
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

QStringList userProgramFolders()
{
    QStringList folders;
    for (const auto location : {QStandardPaths::RuntimeLocation, QStandardPaths::CacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            folders.append(folder);
    }
    return folders;
}

bool allowsRunningPrograms(const QString &folder)
{
#ifdef Q_OS_UNIX
    struct statvfs info;
    // statvfs reads the mount flags of the file system that holds folder, so one path on a noexec
    // mount answers for the whole mount.
    if (statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return true; // unknown: let the start say what is wrong
    return (info.f_flag & ST_NOEXEC) == 0;
#else
    Q_UNUSED(folder);
    return true;
#endif
}
