/*
 * Finds the MemAvailable line in the text of /proc/meminfo and turns its kilobyte count into
 * bytes. The file is read separately, so the parser can be given text directly.
 */
#include "platform/system_memory.h"

#include <QFile>

std::optional<qint64> availableMemoryIn(const QByteArray &meminfo)
{
    for (const QByteArray &line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // "MemAvailable:   23935360 kB"
        const QList<QByteArray> words = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 value = words.value(0).toLongLong(&ok);
        // A missing, non-numeric or negative count, or a unit other than kB, gives none instead of
        // a guessed size.
        if (!ok || value < 0 || words.value(1) != "kB")
            return std::nullopt;
        // For example, 23935360 kB becomes 24509808640 bytes.
        return value * 1024;
    }
    return std::nullopt;
}

std::optional<qint64> availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    return availableMemoryIn(meminfo.readAll());
}
