/*
 * Turns the program's start-up arguments into local file URLs and refused options, and reads the
 * current folder that relative arguments are joined to.
 */
#include "main_window/start_paths.h"

#include <climits>
#include <unistd.h>

StartArguments ReadStartArguments(const QList<QByteArray> &arguments,
                                  const QByteArray &currentFolder)
{
    StartArguments start;
    bool options = true;
    for (const QByteArray &argument : arguments) {
        // Empty arguments are skipped, even after "--".
        if (argument.isEmpty())
            continue;
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && argument.startsWith('-')) {
            start.refused.append(argument);
            continue;
        }
        QByteArray path = argument;
        // Joined with exactly one slash: "/tmp" or "/tmp/" with "a.jpg" both give "/tmp/a.jpg".
        if (!path.startsWith('/'))
            path = currentFolder + (currentFolder.endsWith('/') ? "" : "/") + path;
        // Percent-encoded bytes, as a drop's file list carries them.
        start.paths.append(QUrl::fromEncoded("file://" + path.toPercentEncoding("/")));
    }
    return start;
}

QByteArray CurrentFolderBytes()
{
    char folder[PATH_MAX];
    // Returns empty bytes when getcwd fails.
    if (!getcwd(folder, sizeof folder))
        return {};
    return QByteArray(folder);
}
