#include "file_list/file_list.h"

#include <QDir>
#include <QTreeWidget>

#include "files/folder_walk.h"
#include "files/path_routines.h"

void AddPathToList(QTreeWidget *list, const QString &path)
{
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
}

bool ListContainsPath(const QTreeWidget *list, const QString &path)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == path)
            return true;
    }
    return false;
}

void AddWalkedFile(QTreeWidget *list, const QString &folder, const QString &name)
{
    if (name.startsWith(QLatin1Char('~')))
        return;
    const QString path = folder + QDir::separator() + name;
    if (!IsExistingFile(path))
        return;
    const int kHiddenArchive = 2 + 32;
    if (fileAttributes(path) == kHiddenArchive)
        return;
    AddPathToList(list, FixPathSeparators(path));
}
