/*
 * Helpers for the input list, a QTreeWidget whose top-level items each hold one path. They add
 * paths and test whether a path is listed. They filter the files a folder walk yields, and
 * collect, as raw bytes joined to their folder, the names that are not valid UTF-8. NotAddedText
 * turns those collections into one message that names at most 20 of them.
 */
#include "file_list/file_list.h"

#include <QDir>
#include <QFile>
#include <QTreeWidget>

#include "files/folder_walk.h"
#include "files/path_routines.h"
#include "platform/file_names.h"

namespace {

// Adds a separator only when the folder lacks one: "/a/" and "x" give "/a/x", and so do "/a" and
// "x".
QByteArray inFolder(const QString &folder, const QByteArray &name)
{
    const QByteArray bytes = QFile::encodeName(folder);
    return bytes.endsWith('/') ? bytes + name : bytes + '/' + name;
}

// At most this many names are listed, so that the box stays on the screen.
constexpr qsizetype kNamesShown = 20;

} // namespace

void AddPathToList(QTreeWidget *list, const QString &path)
{
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
}

bool ListContainsPath(const QTreeWidget *list, const QString &path)
{
    // A linear scan of the top-level items, so each lookup costs as much as the list is long.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == path)
            return true;
    }
    return false;
}

void AddWalkedFile(QTreeWidget *list, const QString &folder, const QString &name)
{
    // The same "~" rule appears in UnlistableWalkedFiles, so the two lists skip the same names.
    if (name.startsWith(QLatin1Char('~')))
        return;
    const QString path = folder + QDir::separator() + name;
    if (!IsExistingFile(path))
        return;
    const int kHiddenArchive = 2 + 32;
    // An exact comparison, not a mask test: a file with any other attribute set as well as these
    // two is still listed.
    if (fileAttributes(path) == kHiddenArchive)
        return;
    AddPathToList(list, FixPathSeparators(path));
}

QList<QByteArray> UnlistableWalkedFiles(const QString &folder, const QString &pattern)
{
    QList<QByteArray> paths;
    for (const QByteArray &name : UndecodableFilesInFolder(folder, pattern)) {
        if (!name.startsWith('~'))
            paths.append(inFolder(folder, name));
    }
    return paths;
}

QList<QByteArray> UnlistableFilesForFilter(const QString &folder, const QString &filter)
{
    // The patterns of every entry: "Description|patterns|Description|patterns".
    QStringList patterns;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // The odd-indexed parts are the pattern lists. "Pictures|*.jpg;*.png|All|*.*" gives *.jpg,
    // *.png and *.*.
    for (qsizetype i = 1; i < parts.size(); i += 2)
        patterns += parts[i].split(QLatin1Char(';'));
    QList<QByteArray> paths;
    for (const QByteArray &name : UndecodableNames(folder, false)) {
        if (QDir::match(patterns, QString::fromUtf8(name)))
            paths.append(inFolder(folder, name));
    }
    return paths;
}

QString NotAddedText(const QList<QByteArray> &files, const QList<QByteArray> &folders)
{
    QStringList counts;
    if (!files.isEmpty())
        counts.append(files.size() == 1
                          ? QStringLiteral("1 file was not added")
                          : QStringLiteral("%1 files were not added").arg(files.size()));
    if (!folders.isEmpty())
        counts.append(folders.size() == 1
                          ? QStringLiteral("1 folder was not searched")
                          : QStringLiteral("%1 folders were not searched").arg(folders.size()));
    // Lines are separated by "\r". The counts come first, joined by " and ", and then the names,
    // files before folders.
    QString text = counts.join(QStringLiteral(" and ")) +
                   QStringLiteral(": the name is not valid UTF-8 (as names made on other systems "
                                  "may be), and this program can neither open such a name nor "
                                  "pass it to the converter. Rename it to add it.\r");
    const QList<QByteArray> all = files + folders;
    for (qsizetype i = 0; i < all.size() && i < kNamesShown; ++i)
        text += QStringLiteral("\r") + EscapedFileName(all[i]);
    // With 25 names, 20 are shown, followed by "... and 5 more".
    if (all.size() > kNamesShown)
        text += QStringLiteral("\r... and %1 more").arg(all.size() - kNamesShown);
    return text;
}
