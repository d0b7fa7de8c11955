#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/error_trap.h"
#include "platform/event_pump.h"

// The folder walk behind "Add All JPG File(s) In Folder" and dropped folders.

// Attribute bits as the walk tests them: hidden 2, system 4, directory 16, archive 32,
// reparse point (a link) 1024. Here hidden means a name starting with "."; system and archive
// are never set.
int fileAttributes(const QString &path);

// True when name holds a control character (below 32 or 127 to 159) or "?".
bool HasUnsafeCharacters(const QString &name);

// The names (without the folder) of the files in folder that match the wildcard pattern,
// hidden ones included, in name order; only those IsExistingFile accepts. "*.*" is every file.
QStringList ListFilesInFolder(const QString &folder, const QString &pattern);
// The names (as bytes) of the files in folder that match pattern but that ListFilesInFolder
// cannot list, since they are not valid UTF-8.
QList<QByteArray> UndecodableFilesInFolder(const QString &folder, const QString &pattern);

// Appends to folders (each ending in a separator) every folder below them that the walk
// accepts, level by level; an entry whose subfolders cannot be read is taken out. Each real
// folder is listed once, under the first of its names met (a link or the folder itself): a
// link loop would otherwise repeat the same files until paths grow to 260 characters.
class FolderWalk
{
public:
    static inline const QString kLocation =
        QStringLiteral("in Ombrest2021/08/31.AddFolder.GetSubDirectories2016 ");
    static constexpr int kMaxPath = 260;

    // The walk lets the window breathe through pump once per folder it examines and once per
    // subfolder entry; stopped is asked after each; once it answers true the walk ends where
    // it stands (the program is closing).
    FolderWalk(StepReport report, EventPump &pump, std::function<bool()> stopped = {});

    void GetSubDirectories2016(QStringList &folders, bool recurse);

    // The folders met whose names are not valid UTF-8, which the walk cannot enter (full paths
    // as bytes, ending in a separator).
    const QList<QByteArray> &undecodableFolders() const { return undecodable_; }

private:
    bool stopped() const { return stopped_ && stopped_(); }

    StepReport report_;
    EventPump &pump_;
    std::function<bool()> stopped_;
    QSet<QString> met_; // canonical paths of the folders listed so far
    QList<QByteArray> undecodable_;
};
