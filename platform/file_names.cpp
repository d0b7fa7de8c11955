/*
 * Finds and shows file names whose bytes are not valid UTF-8. Validity is a round trip through
 * QString; folder scans on Unix read raw entries and sort the invalid ones, and EscapedFileName
 * turns any bytes into one printable line, escaping invalid bytes and control characters.
 * Elsewhere no name is reported as undecodable.
 */
#include "platform/file_names.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

// A lone byte 0xff decodes to U+FFFD, which re-encodes as EF BF BD, so the comparison fails; valid
// UTF-8 survives unchanged.
bool IsValidFileNameBytes(const QByteArray &bytes)
{
    // Qt decodes each invalid sequence as U+FFFD, which encodes as other bytes.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QList<QByteArray> UndecodableNames(const QString &folder, bool folders)
{
    QList<QByteArray> names;
#ifdef Q_OS_UNIX
    // encodeName yields the bytes the system uses for the folder, so opendir sees the same path Qt
    // would.
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = opendir(path.constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (IsValidFileNameBytes(name))
            continue;
        struct stat info;
        const QByteArray full = path.endsWith('/') ? path + name : path + '/' + name;
        // Entries that vanish or cannot be stat'd are skipped; stat follows links, so a link to a
        // folder counts as a folder.
        if (stat(full.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode) == folders)
            names.append(name);
    }
    closedir(dir);
    // Byte order makes the list the same from run to run whatever order readdir gave.
    std::sort(names.begin(), names.end());
#else
    Q_UNUSED(folder);
    Q_UNUSED(folders);
#endif
    return names;
}

bool IsFolderAt(const QByteArray &path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    return stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
#else
    return QFileInfo(QString::fromUtf8(path)).isDir();
#endif
}

QByteArray LocalFileBytes(const QString &encodedPath)
{
    // A URL's encoded path is plain ASCII, so toLatin1 keeps it byte for byte before decoding.
    return QByteArray::fromPercentEncoding(encodedPath.toLatin1());
}

QString EscapedFileName(const QByteArray &bytes)
{
    QString shown;
    qsizetype i = 0;
    while (i < bytes.size()) {
        // One character: the sequence its lead byte announces, when that is valid UTF-8.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Lead 0xe9 asks for three bytes; any lead from 0x80 to 0xdf, stray continuation bytes
        // included, asks for two, which then fail validation when invalid.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        const QByteArray sequence = bytes.mid(i, length);
        // Traced: bytes e9 74 e9 give "\xe9" (the sequence e9 74 e9 is invalid), then "t", then
        // "\xe9" (only one byte left of three), one byte advanced per escape.
        if (sequence.size() < length || !IsValidFileNameBytes(sequence)) {
            shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++i;
            continue;
        }
        const QString character = QString::fromUtf8(sequence);
        const char32_t code = character.toUcs4().value(0);
        if (code == U'\n')
            shown += QStringLiteral("\\n");
        else if (code == U'\t')
            shown += QStringLiteral("\\t");
        else if (code == U'\\')
            shown += QStringLiteral("\\\\");
        else if (code < 32 || code == 127)
            shown += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        else if (code >= 128 && code <= 159)
            shown += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            shown += character;
        i += length;
    }
    return shown;
}
