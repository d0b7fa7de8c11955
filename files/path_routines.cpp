/*
 * Small probes and path helpers built on QFileInfo, QFile and QDir's native separator. Only
 * WriteBytesToFile throws; the rest answer false or return quietly.
 */
#include "files/path_routines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/error_trap.h"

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
    // With no separator, lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QDir::separator()) + 1);
}

QString ExtensionOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0, or no dot at all, keeps the whole path: ".jpg" stays ".jpg", while
    // "a.b.jpg" gives "jpg".
    return dot <= 0 ? path : path.mid(dot + 1);
}

QString FixPathSeparators(const QString &path)
{
    const QString one = QDir::separator();
    const QString two = one + one;
    auto fold = [&](QString text) { return text.replace(two, one); };
#ifdef Q_OS_WIN
    if (path.startsWith(one)) {
        qsizetype first = 1;
        // Counts the run of leading separators. A path beginning with three of them comes out with
        // exactly two, and a doubled separator later in the path becomes one.
        while (first < path.size() && path[first] == one[0])
            ++first;
        return two + fold(path.mid(first));
    }
#endif
    // Elsewhere a leading separator is the root, which keeps its one like any other.
    return fold(path);
}

bool IsExistingFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void DeleteFileQuietly(const QString &path)
{
    if (path.isEmpty() || QFile::remove(path))
        return;
    // Read-only files go too.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    QFile::remove(path);
}

void WriteBytesToFile(const QByteArray &bytes, const QString &path)
{
    if (PathExists(path))
        return;
    QFile file(path);
    // NewOnly: a file appearing meanwhile is never written through or replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw StepFailure(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw StepFailure(file.errorString());
    // Closing can still fail to write out data, so its error is checked as well.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw StepFailure(file.errorString());
}
