/*
 * Reads file attributes, lists the files in a folder, and walks a folder tree level by level.
 * GetSubDirectories2016 gathers the subfolders of each given folder into a new list. It then
 * recurses on that list, so deeper levels are appended after it, and finally appends the whole
 * list to the caller's folders. The met_ set of canonical paths is shared across those recursive
 * calls, so a folder reached again through a link is skipped. Folders whose names are not valid
 * UTF-8 are kept aside as bytes in undecodable_ for the caller to report.
 */
#include "files/folder_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "files/path_routines.h"
#include "platform/error_trap.h"
#include "platform/file_names.h"

namespace {

enum Attribute { Hidden = 2, System = 4, Directory = 16, Archive = 32, ReparsePoint = 1024 };

bool isRoot(const QString &folder)
{
    return QDir(folder).isRoot();
}

// Hidden system folders are left out with everything below them.
bool acceptedFolder(const QString &folder)
{
    // A root always passes; any other folder is turned away only when its bits equal exactly
    // hidden, system and directory, with or without the link bit.
    const int attributes = fileAttributes(folder);
    return isRoot(folder) || (attributes != (Hidden | System | Directory) &&
                              attributes != (Hidden | System | Directory | ReparsePoint));
}

QString withSeparator(const QString &folder)
{
    // A separator is added only when missing, so callers can append a bare name directly.
    return folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
}

} // namespace

int fileAttributes(const QString &path)
{
    QString trimmed = path;
    // Trailing separators are trimmed down to at least one character, so "/home/u/.cache/" reads
    // as the name ".cache" and gets the hidden bit, while "/" stays as it is.
    while (trimmed.size() > 1 && trimmed.endsWith(QDir::separator()))
        trimmed.chop(1);
    const QFileInfo info(trimmed);
    int attributes = 0;
    if (info.fileName().startsWith(QLatin1Char('.')))
        attributes |= Hidden;
    if (info.isDir())
        attributes |= Directory;
    if (info.isSymLink())
        attributes |= ReparsePoint;
    return attributes;
}

bool HasUnsafeCharacters(const QString &name)
{
    for (const char32_t c : name.toUcs4()) {
        // The test works on code points, so a character outside the Basic Multilingual Plane is
        // tested once rather than as two surrogate halves.
        if (c < 32 || (c >= 127 && c <= 159) || c == U'?')
            return true;
    }
    return false;
}

QStringList ListFilesInFolder(const QString &folder, const QString &pattern)
{
    const QString dir = withSeparator(folder);
    // As on Windows, "*.*" also matches names without a dot.
    const QString filter = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    const QStringList names = QDir(dir).entryList(
        {filter}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    QStringList kept;
    for (const QString &name : names) {
        // Opening each file read-only drops files that match the pattern but cannot be read.
        if (IsExistingFile(dir + name))
            kept.append(name);
    }
    return kept;
}

QList<QByteArray> UndecodableFilesInFolder(const QString &folder, const QString &pattern)
{
    const QString filter = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    QList<QByteArray> kept;
    for (const QByteArray &name : UndecodableNames(folder, false)) {
        // The pattern sees the name as Qt would spell it, undecodable bytes as U+FFFD.
        if (QDir::match(filter, QString::fromUtf8(name)))
            kept.append(name);
    }
    return kept;
}

FolderWalk::FolderWalk(StepReport report, EventPump &pump, std::function<bool()> stopped)
    : report_(std::move(report))
    , pump_(pump)
    , stopped_(std::move(stopped))
{
}

void FolderWalk::GetSubDirectories2016(QStringList &folders, bool recurse)
{
    ErrorTrap trap(report_, kLocation);
    QStringList found;
    // The starting folders count as met, so a link below them that leads back up is not listed a
    // second time.
    for (const QString &d : folders)
        met_.insert(QFileInfo(d).canonicalFilePath());

    const QStringList entries = folders;
    for (const QString &d : entries) {
        if (!FolderExists(d) || d.size() >= kMaxPath)
            continue;
        pump_.pump();
        if (stopped())
            return;
        if (!acceptedFolder(d))
            continue;
        const QFileInfo info(d);
        if (!info.exists() || !info.isReadable() || !info.isExecutable()) {
            // Denied or vanished: out of the walk, without a word.
            folders.removeOne(d);
            continue;
        }
        const QFileInfoList subfolders =
            QDir(d).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &s : subfolders) {
            pump_.pump();
            if (stopped())
                return;
            const QString name = s.fileName();
            if (name.size() >= kMaxPath || HasUnsafeCharacters(name) ||
                name.contains(QLatin1Char('?')) || name == QLatin1String(".") ||
                name == QLatin1String(".."))
                continue;
            // A folder is walked under the first of its names that the walk meets: a link
            // may come before the folder it leads to, or after it, or lead back up.
            const QString canonical = s.canonicalFilePath();
            if (canonical.isEmpty() || met_.contains(canonical))
                continue;
            met_.insert(canonical);
            // Each found path ends in a separator, so the next level can append subfolder names
            // directly.
            found.append(d + name + QDir::separator());
        }
        for (const QByteArray &name : UndecodableNames(d, true))
            undecodable_.append(QFile::encodeName(d) + name + '/');
    }

    trap.run(150, [&] {
        if (recurse && !found.isEmpty() && !stopped())
            GetSubDirectories2016(found, true);
    });
    // found now holds this level followed by every deeper level. Each folder is checked again
    // before it joins folders, since it may have vanished or become unacceptable in the meantime.
    for (const QString &d : std::as_const(found)) {
        if (stopped())
            return;
        trap.run(154, [&] {
            if (!FolderExists(d))
                return;
            pump_.pump();
            if (!stopped() && acceptedFolder(d))
                folders.append(d);
        });
    }
}
