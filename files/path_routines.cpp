#include "files/path_routines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "main_window/error_report.h"

bool PathExists(const QString &path)
{
    // A dangling link has no modification time to read.
    return !path.isEmpty() && QFileInfo(path).lastModified().isValid();
}

bool FolderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString FileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QDir::separator()) + 1);
}

QString ExtensionOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? path : path.mid(dot + 1);
}

void DeleteFileQuietly(const QString &path)
{
    QCoreApplication::processEvents();
    if (path.isEmpty() || QFile::remove(path))
        return;
    // Read-only files go too.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    QFile::remove(path);
}

void WriteBytesToFile(const QByteArray &bytes, const QString &path)
{
    QCoreApplication::processEvents();
    if (PathExists(path))
        return;
    QFile file(path);
    // NewOnly: a file appearing meanwhile is never written through or replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw StepFailure(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw StepFailure(file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw StepFailure(file.errorString());
}
