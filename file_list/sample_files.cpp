/*
 * Scrambles and unscrambles short texts byte by byte against a repeating key, and builds the
 * record of the sample folder's files. sampleRecord lists the folder and joins native full paths
 * with "|". The caller scrambles that text before storing it, and UnscrambleText applied to the
 * stored text gives the same joined paths back.
 */
#include "file_list/sample_files.h"

#include <limits>

#include <QDir>

#include "files/folder_walk.h"
#include "platform/error_trap.h"
#include "platform/event_pump.h"

namespace {

// Byte codes from 1 to 255 on both sides; the texts are short, the walk is per byte.
template <typename Combine>
QByteArray walk(const QByteArray &text, const QString &key, EventPump *pump, Combine combine)
{
    // 32767 bytes is the largest text accepted; one byte more throws before any output is built.
    if (text.size() > std::numeric_limits<qint16>::max())
        throw StepFailure(QLatin1String(failure::kOverflow));
    const QByteArray keyBytes = key.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    qsizetype j = 0;
    for (const char c : text) {
        if (pump)
            pump->pump();
        // An empty key adds 0 to every byte; otherwise j cycles over the key's bytes, so a
        // three-byte key is used as bytes 0, 1, 2, 0, 1 and so on.
        const int k = keyBytes.isEmpty() ? 0 : uchar(keyBytes[j]);
        if (++j >= keyBytes.size())
            j = 0;
        out.append(char(combine(uchar(c), k)));
    }
    return out;
}

} // namespace

QString ScrambleText(const QString &text, const QString &key, EventPump *pump)
{
    const QByteArray out = walk(text.toUtf8(), key, pump, [](int c, int k) {
        const int s = c + k;
        // Wrapping by 255 rather than 256 keeps results in 1 to 255: 200 + 100 = 300 becomes 45,
        // and unscrambling 45 with 100 gives -55, which wraps back to 200.
        return s > 255 ? s - 255 : s;
    });
    return QString::fromLatin1(out);
}

QString UnscrambleText(const QString &text, const QString &key, EventPump *pump)
{
    // Characters beyond Latin-1 cannot come from ScrambleText; they read as "?".
    const QByteArray out = walk(text.toLatin1(), key, pump, [](int c, int k) {
        const int d = c - k;
        return d < 1 ? d + 255 : d;
    });
    return QString::fromUtf8(out);
}

QString sampleFolder(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("Samples"));
}

QString sampleRecord(const QString &programFolder)
{
    const QString folder = sampleFolder(programFolder);
    QStringList paths;
    for (const QString &name : ListFilesInFolder(folder, QStringLiteral("*.*")))
        paths.append(QDir::toNativeSeparators(folder + QDir::separator() + name));
    return paths.join(QLatin1Char('|'));
}
