// Runs the built converter on real pictures, as the batch does: one process per file.

#include <sys/resource.h>

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kData = QStringLiteral(TROVALINE_TEST_DATA);

QString dataFile(const QString &name)
{
    return kData + QLatin1Char('/') + name;
}

struct Outcome
{
    int exitCode = -1;
    bool finished = false;
    QString stdErr;
};

// Hostile inputs run under an address-space cap so that an attempt to allocate for a
// forged size fails the test instead of the machine. AddressSanitizer reserves far more
// address space than any cap allows, so its builds go without.
Outcome runConverter(const QStringList &args, bool capMemory = false)
{
    QProcess process;
#ifdef TROVALINE_SANITIZE
    capMemory = false;
#endif
    if (capMemory) {
        process.setChildProcessModifier([] {
            const rlimit limit{2048UL << 20, 2048UL << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    }
    process.start(QStringLiteral(TROVALINE_CONVERTER), args);
    Outcome outcome;
    outcome.finished = process.waitForFinished(60000);
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.stdErr = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QStringList convertArgs(int widthPercent, int heightPercent, int quality, const QString &output,
                        const QString &input)
{
    return {QStringLiteral("-resize"),
            QString::number(widthPercent) + QLatin1Char('%'),
            QString::number(heightPercent) + QLatin1Char('%'),
            QStringLiteral("-q"),
            QString::number(quality),
            QStringLiteral("-o"),
            output,
            input};
}

QStringList convertArgs(int percent, const QString &output, const QString &input)
{
    return convertArgs(percent, percent, 85, output, input);
}

QImage readImage(const QString &path, bool autoTransform)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(autoTransform);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// Mean absolute difference per channel, on pictures of the same size.
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The colour components a JPEG's frame header declares (4 for CMYK), or 0 when none is found.
int jpegComponents(const QByteArray &jpeg)
{
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF)
            return 0;
        const uchar marker = uchar(jpeg[i + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return uchar(jpeg[i + 9]);
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    return 0;
}

void verifyOneLine(const QString &stdErr)
{
    QVERIFY2(stdErr.endsWith(QLatin1Char('\n')), qPrintable(stdErr));
    QCOMPARE(stdErr.count(QLatin1Char('\n')), 1);
}

} // namespace

class ConverterTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTheAskedSizeAndFormat_data();
    void writesTheAskedSizeAndFormat();
    void keepsEveryFrameOfAnAnimation();
    void showsEveryOrientationUpright_data();
    void showsEveryOrientationUpright();
    void keepsCmykColours();
    void keepsProfileAndExif_data();
    void keepsProfileAndExif();
    void handlesAwkwardFileNames_data();
    void handlesAwkwardFileNames();
    void refusesHostileInputCleanly_data();
    void refusesHostileInputCleanly();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void refusesAnythingButItsCommandLine_data();
    void refusesAnythingButItsCommandLine();
    void neverOverwritesItsInput();
    void failureLeavesAnExistingOutputAlone();
    void interruptionLeavesNoPartialFile();
};

void ConverterTest::writesTheAskedSizeAndFormat_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("widthPercent");
    QTest::addColumn<int>("heightPercent");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");

    const QString photo = QStringLiteral("photo_eiffel_512.jpg");
    QTest::newRow("zoom 2x") << photo << 200 << 200 << "out.jpg" << QSize(1024, 1024)
                             << QByteArray("jpeg");
    QTest::newRow("zoom 10x") << photo << 1000 << 1000 << "out.jpg" << QSize(5120, 5120)
                              << QByteArray("jpeg");
    QTest::newRow("1/2") << photo << 50 << 50 << "out.jpg" << QSize(256, 256) << QByteArray("jpeg");
    QTest::newRow("1/3 is 33 %") << photo << 33 << 33 << "out.jpg" << QSize(169, 169)
                                 << QByteArray("jpeg");
    QTest::newRow("1/8 is 12 %") << photo << 12 << 12 << "out.jpg" << QSize(61, 61)
                                 << QByteArray("jpeg");
    QTest::newRow("1 %") << photo << 1 << 1 << "out.jpg" << QSize(5, 5) << QByteArray("jpeg");
    QTest::newRow("1 pixel a side at least")
        << "bmp_32bit.bmp" << 1 << 1 << "out.bmp" << QSize(1, 1) << QByteArray("bmp");
    QTest::newRow("own width and height percentages")
        << photo << 200 << 25 << "out.jpg" << QSize(1024, 128) << QByteArray("jpeg");
    QTest::newRow("progressive jpeg")
        << "jpeg_progressive.jpg" << 50 << 50 << "out.jpg" << QSize(256, 256) << QByteArray("jpeg");
    QTest::newRow("grayscale jpeg") << "jpeg_grayscale.jpg" << 200 << 200 << "out.jpg"
                                    << QSize(1024, 1024) << QByteArray("jpeg");
    QTest::newRow("png photo") << "photo_coffee_600x400.png" << 33 << 33 << "out.png"
                               << QSize(198, 132) << QByteArray("png");
    QTest::newRow("png with alpha")
        << "png_rgba_alpha.png" << 50 << 50 << "out.png" << QSize(200, 200) << QByteArray("png");
    QTest::newRow("16-bit png") << "png_16bit_rgba.png" << 300 << 300 << "out.png" << QSize(96, 96)
                                << QByteArray("png");
    QTest::newRow("palette png") << "png_palette_8bit.png" << 200 << 200 << "out.png"
                                 << QSize(64, 64) << QByteArray("png");
    QTest::newRow("gif") << "gif_still.gif" << 200 << 200 << "out.gif" << QSize(300, 206)
                         << QByteArray("gif");
    QTest::newRow("24-bit bmp") << "bmp_24bit.bmp" << 200 << 200 << "out.bmp" << QSize(300, 206)
                                << QByteArray("bmp");
    QTest::newRow("palette bmp, halves round up")
        << "bmp_8bit_palette.bmp" << 50 << 50 << "out.bmp" << QSize(75, 52) << QByteArray("bmp");
    QTest::newRow("32-bit bmp") << "bmp_32bit.bmp" << 400 << 400 << "out.bmp" << QSize(64, 48)
                                << QByteArray("bmp");
    QTest::newRow("sideways camera photo") << "photo_camera_orientation6.jpg" << 50 << 50
                                           << "out.jpg" << QSize(214, 320) << QByteArray("jpeg");
    QTest::newRow("format by content, not by name")
        << photo << 50 << 50 << "out.png" << QSize(256, 256) << QByteArray("png");
    QTest::newRow("extension in capitals")
        << photo << 50 << 50 << "OUT.JPEG" << QSize(256, 256) << QByteArray("jpeg");
    QTest::newRow("jpe") << photo << 50 << 50 << "out.jpe" << QSize(256, 256) << QByteArray("jpeg");
    QTest::newRow("jfif") << photo << 50 << 50 << "out.JFIF" << QSize(256, 256)
                          << QByteArray("jpeg");
    QTest::newRow("bmp to jpeg") << "bmp_24bit.bmp" << 100 << 100 << "out.jpg" << QSize(150, 103)
                                 << QByteArray("jpeg");
    QTest::newRow("cmyk to png") << "jpeg_cmyk_adobe.jpg" << 100 << 100 << "out.png"
                                 << QSize(150, 103) << QByteArray("png");
}

void ConverterTest::writesTheAskedSizeAndFormat()
{
    QFETCH(QString, input);
    QFETCH(int, widthPercent);
    QFETCH(int, heightPercent);
    QFETCH(QString, outputName);
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);

    QTemporaryDir out;
    const QString output = out.filePath(outputName);
    const Outcome outcome =
        runConverter(convertArgs(widthPercent, heightPercent, 85, output, dataFile(input)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QVERIFY(outcome.stdErr.isEmpty());

    QImageReader reader(output);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), size);
    QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    QCOMPARE(entriesOf(out.path()), QStringList{outputName});
    QCOMPARE(QFileInfo(output).permissions() & QFile::ReadOther, QFile::ReadOther);
}

void ConverterTest::keepsEveryFrameOfAnAnimation()
{
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("anim.gif"));
    const Outcome outcome = runConverter(
        convertArgs(50, output, dataFile(QStringLiteral("gif_animated_transparent.gif"))));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));

    QImageReader reader(output);
    QCOMPARE(reader.size(), QSize(175, 95));
    QCOMPARE(reader.imageCount(), 56);
    QVERIFY(reader.supportsAnimation());
}

void ConverterTest::showsEveryOrientationUpright_data()
{
    QTest::addColumn<int>("orientation");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        QTest::addRow("orientation %d", orientation) << orientation;
    }
}

void ConverterTest::showsEveryOrientationUpright()
{
    QFETCH(int, orientation);
    QTemporaryDir out;
    const QString reference = out.filePath(QStringLiteral("reference.png"));
    const QString output = out.filePath(QStringLiteral("turned.jpg"));
    QCOMPARE(runConverter(convertArgs(200, 200, 95, reference,
                                      dataFile(QStringLiteral("exif_orientation_0_none.jpg"))))
                 .exitCode,
             0);
    const QString input = dataFile(QStringLiteral("exif_orientation_%1.jpg").arg(orientation));
    QCOMPARE(runConverter(convertArgs(200, 200, 95, output, input)).exitCode, 0);

    const QImage expected = readImage(reference, false);
    QCOMPARE(expected.size(), QSize(100, 140));
    // Viewers that honour the orientation tag and viewers that ignore it see the same.
    for (bool autoTransform : {false, true}) {
        const QImage shown = readImage(output, autoTransform);
        QCOMPARE(shown.size(), expected.size());
        const double difference = meanDifference(shown, expected);
        QVERIFY2(difference < 6, qPrintable(QString::number(difference)));
    }
}

void ConverterTest::keepsCmykColours()
{
    QTemporaryDir out;
    const QString input = dataFile(QStringLiteral("jpeg_cmyk_adobe.jpg"));
    const QString output = out.filePath(QStringLiteral("cmyk.jpg"));
    QCOMPARE(runConverter(convertArgs(100, 100, 95, output, input)).exitCode, 0);

    QCOMPARE(jpegComponents(contentOf(output)), 4);
    // Qt's own JPEG reader is the reference decode of both files.
    const QImage before = readImage(input, false);
    const QImage after = readImage(output, false);
    QCOMPARE(after.size(), before.size());
    const double difference = meanDifference(before, after);
    QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
}

void ConverterTest::keepsProfileAndExif_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<bool>("exif");
    QTest::newRow("camera jpeg") << "photo_kart_exif_icc.jpg"
                                 << "kart.jpg" << true;
    QTest::newRow("jpeg with profile") << "photo_rocket_icc.jpg"
                                       << "rocket.jpg" << false;
    QTest::newRow("png with profile") << "png_16bit_rgb_icc_photo.png"
                                      << "crop.png" << false;
}

void ConverterTest::keepsProfileAndExif()
{
    QFETCH(QString, input);
    QFETCH(QString, outputName);
    QFETCH(bool, exif);

    QTemporaryDir out;
    const QString output = out.filePath(outputName);
    QCOMPARE(runConverter(convertArgs(50, output, dataFile(input))).exitCode, 0);

    const QImage original(dataFile(input));
    const QImage converted(output);
    QVERIFY(original.colorSpace().isValid());
    QCOMPARE(converted.colorSpace().iccProfile(), original.colorSpace().iccProfile());
    if (exif) {
        QVERIFY(contentOf(output).contains(QByteArray("Exif\0\0", 6)));
    }
}

void ConverterTest::handlesAwkwardFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << "photo with spaces.jpg";
    QTest::newRow("quotes") << "say \"cheese\" it's.jpg";
    QTest::newRow("non-ASCII letters") << "fleur_été_Blüte.jpg";
    QTest::newRow("leading dash") << "-o.jpg";
    QTest::newRow("brackets and percent") << "x[Q=1]%d.jpg";
}

void ConverterTest::handlesAwkwardFileNames()
{
    QFETCH(QString, name);
    QTemporaryDir in;
    QTemporaryDir out;
    const QString input = in.filePath(name);
    QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_eiffel_512.jpg")), input));
    const QString output = out.filePath(name);
    const Outcome outcome = runConverter(convertArgs(50, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QCOMPARE(QImageReader(output).size(), QSize(256, 256));
}

void ConverterTest::refusesHostileInputCleanly_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("cause");
    QTest::newRow("truncated") << "hostile_truncated_50pct.jpg"
                               << "damaged or incomplete";
    QTest::newRow("corrupt header") << "hostile_corrupt_header.jpg"
                                    << "damaged or incomplete";
    QTest::newRow("empty") << "hostile_empty.jpg"
                           << "the file is empty";
    QTest::newRow("text named .jpg") << "hostile_text_renamed.jpg"
                                     << "not a JPEG, PNG, GIF or BMP picture";
    QTest::newRow("65500 x 65500 header") << "hostile_bomb_65500x65500.jpg"
                                          << "too large";
    QTest::newRow("bad png checksum") << "hostile_bad_crc.png"
                                      << "damaged or incomplete";
    QTest::newRow("missing file") << "no_such_picture.jpg"
                                  << "no such file";
}

void ConverterTest::refusesHostileInputCleanly()
{
    QFETCH(QString, input);
    QFETCH(QString, cause);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.jpg"));
    const Outcome outcome = runConverter(convertArgs(200, output, dataFile(input)), true);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    QVERIFY2(
        outcome.stdErr.startsWith(QStringLiteral("cannot read ") + input + QStringLiteral(": ")),
        qPrintable(outcome.stdErr));
    QVERIFY2(outcome.stdErr.contains(cause), qPrintable(outcome.stdErr));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::refusesBadRequests_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("message");
    const QString input = QStringLiteral("photo_eiffel_512.jpg");
    QTest::newRow("scale 0") << 0 << 85 << "out.jpg"
                             << "cannot resize " + input +
                                    ": the scale must be above 0 % (it is 0 %)";
    QTest::newRow("negative scale")
        << -50 << 85 << "out.jpg"
        << "cannot resize " + input + ": the scale must be above 0 % (it is -50 %)";
    QTest::newRow("result over 15000 pixels")
        << 2930 << 85 << "out.jpg"
        << "cannot resize " + input +
               ": the result would be 15002 x 15002 pixels, more than 15000 on a side";
    QTest::newRow("quality 0")
        << 50 << 0 << "out.jpg"
        << "cannot write out.jpg: the JPEG quality must be from 1 to 100 (it is 0)";
    QTest::newRow("quality 101")
        << 50 << 101 << "out.jpeg"
        << "cannot write out.jpeg: the JPEG quality must be from 1 to 100 (it is 101)";
    QTest::newRow("unknown output type")
        << 50 << 85 << "out.tif"
        << "cannot write out.tif: unknown picture type (use .jpg, .jpeg, .jpe, .jfif, .png, .gif "
           "or .bmp)";
    QTest::newRow("no output folder") << 50 << 85 << "missing/out.jpg"
                                      << "cannot write out.jpg: the folder does not exist";
}

void ConverterTest::refusesBadRequests()
{
    QFETCH(int, percent);
    QFETCH(int, quality);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QTemporaryDir out;
    const Outcome outcome =
        runConverter(convertArgs(percent, percent, quality, out.filePath(outputName),
                                 dataFile(QStringLiteral("photo_eiffel_512.jpg"))));
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr, message + QLatin1Char('\n'));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::refusesAnythingButItsCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    const QString in = dataFile(QStringLiteral("photo_eiffel_512.jpg"));
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("percent sign missing")
        << QStringList{"-resize", "200", "200%", "-q", "85", "-o", "out.jpg", in};
    QTest::newRow("not a number") << QStringList{"-resize", "2x%", "200%",    "-q",
                                                 "85",      "-o",  "out.jpg", in};
    QTest::newRow("quality not a number")
        << QStringList{"-resize", "200%", "200%", "-q", "high", "-o", "out.jpg", in};
    QTest::newRow("options swapped")
        << QStringList{"-resize", "200%", "200%", "-o", "out.jpg", "-q", "85", in};
    QTest::newRow("one word more")
        << QStringList{"-resize", "200%", "200%", "-q", "85", "-o", "out.jpg", in, in};
    QTest::newRow("empty output") << QStringList{"-resize", "200%", "200%", "-q",
                                                 "85",      "-o",   "",     in};
}

void ConverterTest::refusesAnythingButItsCommandLine()
{
    QFETCH(QStringList, args);
    const Outcome outcome = runConverter(args);
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.stdErr,
             QStringLiteral("usage: trovaline-convert -resize P% P% -q Q -o OUTPUT INPUT\n"));
    QVERIFY(!QFile::exists(QStringLiteral("out.jpg")));
}

void ConverterTest::neverOverwritesItsInput()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_eiffel_512.jpg")), input));
    const QByteArray before = contentOf(input);
    const QString sameFileOtherName = dir.filePath(QStringLiteral("./photo.jpg"));

    const Outcome outcome = runConverter(convertArgs(50, sameFileOtherName, input));
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    QVERIFY(outcome.stdErr.startsWith(QStringLiteral("cannot write photo.jpg: it is the input")));
    QCOMPARE(contentOf(input), before);
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("photo.jpg")});
}

void ConverterTest::failureLeavesAnExistingOutputAlone()
{
    // The truncated photo fails only while its pixels are being written out.
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.jpg"));
    QFile old(output);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier result");
    old.close();

    const Outcome outcome = runConverter(
        convertArgs(50, output, dataFile(QStringLiteral("hostile_truncated_50pct.jpg"))));
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(contentOf(output), QByteArray("earlier result"));
    QCOMPARE(entriesOf(out.path()), QStringList{QStringLiteral("out.jpg")});
}

void ConverterTest::interruptionLeavesNoPartialFile()
{
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("big.png"));
    QProcess process;
    // A 15000 x 10000 PNG takes seconds to write: long enough to be caught in the middle.
    process.start(QStringLiteral(TROVALINE_CONVERTER),
                  convertArgs(2500, output, dataFile(QStringLiteral("photo_coffee_600x400.png"))));
    QTRY_VERIFY_WITH_TIMEOUT(!entriesOf(out.path()).isEmpty(), 20000);
    QVERIFY(!QFile::exists(output));
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(entriesOf(out.path()), QStringList());
}

QTEST_MAIN(ConverterTest)
#include "converter_test.moc"
