#pragma once

#include <optional>

#include <QByteArray>
#include <QtGlobal>

// The memory that can be had now without swapping, in bytes: the kernel's own estimate
// (MemAvailable of /proc/meminfo). None where it cannot be read.
std::optional<qint64> availableMemory();

// MemAvailable read from the text of /proc/meminfo.
std::optional<qint64> availableMemoryIn(const QByteArray &meminfo);
