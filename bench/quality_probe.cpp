// For each file named, prints Smart-Detect's reading and the size rule's, tab-separated
// before the path: the quality the JPEG's tables were made with ("-" where they cannot be
// read), then 101 less the compression ratio against the header's size (what Smart-Detect
// gave every JPEG before it read the tables). For bench/quality.sh.
#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include "batch/conversion_choices.h"
#include "batch/jpeg_quality.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList paths = app.arguments().mid(1);
    for (const QString &path : paths) {
        const std::optional<int> quality = jpegFileQuality(path);
        const QByteArray tables = quality ? QByteArray::number(*quality) : QByteArray("-");
        const qint64 length = QFileInfo(path).size();
        const QByteArray sizeRule =
            length > 0 ? QByteArray::number(sizeRatioQuality(QImageReader(path).size(), length))
                       : QByteArray("-");
        std::printf("%s\t%s\t%s\n", tables.constData(), sizeRule.constData(),
                    path.toUtf8().constData());
    }
    return 0;
}
