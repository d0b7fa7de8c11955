// Prints the Smart-Detect reading of each JPEG named: the quality its tables were made with,
// or "-" where they cannot be read. For bench/quality.sh.
#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QStringList>

#include "batch/jpeg_quality.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList paths = app.arguments().mid(1);
    for (const QString &path : paths) {
        const std::optional<int> quality = jpegFileQuality(path);
        const QByteArray name = path.toUtf8();
        if (quality)
            std::printf("%d\t%s\n", *quality, name.constData());
        else
            std::printf("-\t%s\n", name.constData());
    }
    return 0;
}
