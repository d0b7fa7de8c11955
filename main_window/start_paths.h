#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

// What the program is started with besides Qt's own options (-style, -platform, which
// QApplication takes out first): files and folders to put in the list, as a file manager's
// "Open With" or a drop on the program's launcher hands them over.
struct StartArguments
{
    QList<QUrl> paths;         // local file URLs, in order, the bytes of each name kept
    QList<QByteArray> refused; // options the program does not know
};

// Reads arguments (without the program's own name) as bytes, so that a name that is not valid
// UTF-8 still arrives whole and is reported as a drop reports it. A relative path is taken from
// currentFolder. An argument beginning with "-" is an option, refused, until "--", after which
// everything is a path.
StartArguments ReadStartArguments(const QList<QByteArray> &arguments,
                                  const QByteArray &currentFolder);

// The current folder's path as bytes.
QByteArray CurrentFolderBytes();
