#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// File names that Qt cannot carry. Qt 6 takes every name on Linux as UTF-8: a name whose bytes
// are not valid UTF-8 is left out of its folder listings and cannot be spelled as a QString
// that opens the file again, nor passed to a child program. These routines find such names
// from the bytes themselves, so that they can be named instead of lost without a word.

// True when bytes are valid UTF-8 (always true where names are Unicode, as on Windows).
bool IsValidFileNameBytes(const QByteArray &bytes);

// The names (without the folder) of the entries of folder that are not valid UTF-8, in byte
// order; folders among them when folders is true, else files and everything else.
QList<QByteArray> UndecodableNames(const QString &folder, bool folders);

// True when the path, given as bytes, is a folder (or a link to one).
bool IsFolderAt(const QByteArray &path);

// The bytes of a local file URL's path as they were sent, percent-encoding undone without
// decoding them as text.
QByteArray LocalFileBytes(const QString &encodedPath);

// bytes shown on one line: valid UTF-8 as it is, other bytes as \xNN, control characters as
// \n, \t or \xNN, a backslash doubled.
QString EscapedFileName(const QByteArray &bytes);
