#pragma once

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
