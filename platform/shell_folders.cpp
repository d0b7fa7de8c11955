/*
 * Tries the desktop, pictures and home locations in that order and returns the first that names an
 * existing folder, written with native separators.
 */
#include "platform/shell_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString defaultOutputFolderPath()
{
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation,
                                QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // writableLocation can name a folder that was never created, so the folder must also exist
        // as a directory.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return QDir::toNativeSeparators(folder);
    }
    return {};
}
