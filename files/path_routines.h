#pragma once

#include <QByteArray>
#include <QString>

// Small file-system probes and path helpers shared by the batch run and the input list. The
// probes swallow every failure and answer false or nothing.

// True when path names an existing file or folder.
bool PathExists(const QString &path);
// True when path names an existing folder.
bool FolderExists(const QString &path);
// The text after the last separator of path; the whole of path when it holds none.
QString FileNameOf(const QString &path);
// The text after the last "." of path; the whole of path when it holds no "." or only a
// leading one; empty for an empty path.
QString ExtensionOf(const QString &path);
// Folds doubled separators, as joining a folder that already ends in one to a name gives:
// one pass over non-overlapping pairs (a run of three becomes two). On Windows a path that
// begins with a separator is a network path and comes out beginning with exactly two.
QString FixPathSeparators(const QString &path);
// True when path can be opened as an existing file (a folder is false). Never reports.
bool IsExistingFile(const QString &path);
// Deletes the file, read-only or not. Never reports.
void DeleteFileQuietly(const QString &path);
// Creates path with bytes unless something is already there (left untouched). Throws
// StepFailure when the file cannot be created or written.
void WriteBytesToFile(const QByteArray &bytes, const QString &path);
