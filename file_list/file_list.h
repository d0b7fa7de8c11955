#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QTreeWidget;

// The input list: one item per file, its text the file's full path and its only data.

// Appends one item whose text is path, unchanged; callers do the filtering.
void AddPathToList(QTreeWidget *list, const QString &path);
// True when an item's text equals path exactly (case-sensitive).
bool ListContainsPath(const QTreeWidget *list, const QString &path);
// Appends folder/name unless the name starts with "~", the file cannot be opened, or it is
// hidden and archived at once (attribute value 34).
void AddWalkedFile(QTreeWidget *list, const QString &folder, const QString &name);

// The files of folder matching pattern that AddWalkedFile would take but for a name that is not
// valid UTF-8, which no listing can carry (full paths as bytes).
QList<QByteArray> UnlistableWalkedFiles(const QString &folder, const QString &pattern);
// The files of folder matching a dialog filter ("Description|*.a;*.b") whose names are not valid
// UTF-8, which the dialog cannot offer or return (full paths as bytes).
QList<QByteArray> UnlistableFilesForFilter(const QString &folder, const QString &filter);
// The message that names the files not added, and the folders not searched, for their names.
QString NotAddedText(const QList<QByteArray> &files, const QList<QByteArray> &folders);
