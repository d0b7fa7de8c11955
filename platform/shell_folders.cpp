#include "platform/shell_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString desktopFolderPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Linux answers ~/Desktop even where no such folder was ever made.
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        return {};
    return QDir::toNativeSeparators(desktop);
}
