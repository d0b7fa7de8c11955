#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A picture of tests/data.
inline QString dataFile(const QString &name)
{
    return QStringLiteral(TROVALINE_TEST_DATA "/") + name;
}

// A file's bytes; empty when it cannot be read.
inline QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
