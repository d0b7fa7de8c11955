/*
 * Unit tests, run by Qt Test, for the rules a batch conversion rests on. They cover zoom and
 * reduce factors read from text, JPEG quality taken from quantisation tables or from a size ratio,
 * the converter's command line built and parsed back, path splitting, the wording and size of the
 * closing summary, child processes run under a progress display, and how many conversions run at
 * once. Most cases are data-driven: each _data slot adds columns and rows, and its partner slot
 * fetches one row at a time and compares. Child tests use real sh children or a FakeConverter
 * whose factory the ChildRunner is given, with RecordingProgress keeping every text and value
 * shown. The dialog test needs the QApplication that QTEST_MAIN builds, and the FIFO and shell
 * tests need a POSIX system.
 */
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "batch/batch_report.h"
#include "batch/batch_run.h"
#include "batch/child_runner.h"
#include "batch/conversion_choices.h"
#include "batch/jpeg_quality.h"
#include "converter/request.h"
#include "fake_child_process.h"
#include "files/path_routines.h"
#include "platform/error_trap.h"
#include "platform/event_pump.h"
#include "platform/qt_dialogs.h"
#include "platform/system_memory.h"
#include "recording_progress.h"
#include "test_files.h"

// Each private slot is one test case run by Qt Test; a slot named X_data supplies the rows that
// slot X runs against, one at a time.
class BatchRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void numbersFromText_data();
    void numbersFromText();
    void smartDetect_data();
    void smartDetect();
    void smartDetectReadsTablesFarIn();
    void smartDetectNeedsTheLumaTableOnly();
    void convertedJpegsKeepTheirQuality();
    void sizeRuleForOtherPictures_data();
    void sizeRuleForOtherPictures();
    void commandLineText_data();
    void commandLineText();
    void converterReadsWhatTheBatchBuilds_data();
    void converterReadsWhatTheBatchBuilds();
    void pathRoutines_data();
    void pathRoutines();
    void fileHelpersLeaveTheWindowsEventsWaiting();
    void closingMessage_data();
    void closingMessage();
    void theClosingBoxFitsTheScreen();
    void quickChildReturnsItsExitCode();
    void missingProgramReturnsAtOnce();
    void countAndCreep_data();
    void countAndCreep();
    void runsWithoutAProgressDisplay();
    void outcomesOfAChild_data();
    void outcomesOfAChild();
    void conversionsAtOnce_data();
    void conversionsAtOnce();
    void availableMemoryFromTheKernel_data();
    void availableMemoryFromTheKernel();
    void severalChildrenAtOnce();
};

// -1 as the expected value marks a failure, with its description.
void BatchRulesTest::numbersFromText_data()
{
    // Columns: the rule, zoom or reduce; the text it is given; the expected percentage; and the
    // exact StepFailure message expected, empty when the text must succeed.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("failure");

    const QString none;
    // Zoom rounds the number to a whole one, halves to even, and then multiplies by 100: 2.5
    // becomes 2 and gives 200, while 3.5 becomes 4 and gives 400.
    QTest::newRow("zoom 10") << "zoom"
                             << "10" << 1000 << none;
    QTest::newRow("zoom 2.5 rounds to even") << "zoom"
                                             << "2.5" << 200 << none;
    QTest::newRow("zoom 3.5 rounds to even") << "zoom"
                                             << "3.5" << 400 << none;
    QTest::newRow("zoom 327") << "zoom"
                              << "327" << 32700 << none;
    // 327 gives 32700 and passes, while 328 (32800) and -328 (-32800) fail as overflow, which
    // matches the range of a signed 16-bit value, -32768 to 32767.
    QTest::newRow("zoom 328 overflows") << "zoom"
                                        << "328" << -1 << "Overflow";
    QTest::newRow("zoom -328 overflows") << "zoom"
                                         << "-328" << -1 << "Overflow";
    QTest::newRow("zoom 40000 overflows") << "zoom"
                                          << "40000" << -1 << "Overflow";
    // Text that is not a number, empty text included, fails as a type mismatch rather than reading
    // as zero.
    QTest::newRow("zoom letters") << "zoom"
                                  << "abc" << -1 << "Type mismatch";
    QTest::newRow("zoom empty") << "zoom"
                                << "" << -1 << "Type mismatch";
    // Reduce gives 100 divided by n, halves to even: 100/3 = 33.3 gives 33, 100/6 = 16.7 gives 17,
    // 100/8 = 12.5 gives 12, 100/40 = 2.5 gives 2, 100/200 = 0.5 gives 0, and a negative n gives a
    // negative result.
    const int reduce[][2] = {{1, 100}, {2, 50}, {3, 33},  {4, 25}, {5, 20},  {6, 17},  {7, 14},
                             {8, 12},  {9, 11}, {10, 10}, {40, 2}, {200, 0}, {201, 0}, {-1, -100}};
    for (const auto &[n, percent] : reduce)
        QTest::addRow("1/%d", n) << "reduce" << QString::number(n) << percent << none;
    // A zero divisor raises its own failure instead of giving any value.
    QTest::newRow("1/0") << "reduce"
                         << "0" << -1 << "Division by zero";
    QTest::newRow("1/x") << "reduce"
                         << "x" << -1 << "Type mismatch";
}

void BatchRulesTest::numbersFromText()
{
    QFETCH(QString, rule);
    QFETCH(QString, text);
    QFETCH(int, percent);
    QFETCH(QString, failure);

    // Each row is checked by exactly one branch: a value when no failure is expected, or a
    // StepFailure whose message must match word for word; a row that expects a failure but gets a
    // value fails at QVERIFY2.
    try {
        // Any rule other than zoom goes to reducePercent.
        const int got = rule == QLatin1String("zoom") ? zoomPercent(text) : reducePercent(text);
        QVERIFY2(failure.isEmpty(), "no failure raised");
        QCOMPARE(got, percent);
    } catch (const StepFailure &e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
}

// Smart-Detect reads a JPEG's quantisation tables; each expected value is ImageMagick's
// (identify -format %Q, 6.9.11) unless a comment says otherwise. The probe is that of a large
// photo, under which the size rule would have given 1 to every one of these small files.
void BatchRulesTest::smartDetect_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("probe");
    QTest::addColumn<int>("quality"); // -1: the step fails

    // A 4000 by 3000 probe means 36000000 bytes of pixels at 3 bytes each, so against any of these
    // small files the size rule would give 1; any other result shows that the tables were read.
    const QSize photo(4000, 3000);
    // A file written at IJG quality q must read back as exactly q.
    for (const int q : {10, 25, 50, 75, 90, 100})
        QTest::addRow("IJG quality %d", q)
            << QStringLiteral("quality_q%1.jpg").arg(q) << photo << q;
    // ImageMagick cannot tell this one (it reads 92); the tables are IJG's at 10 to the letter.
    QTest::newRow("quality 10, 16-bit tables") << "quality_q10_16bit.jpg" << photo << 10;
    QTest::newRow("grey") << "quality_q60_grey.jpg" << photo << 60;
    QTest::newRow("progressive") << "quality_q80_progressive.jpg" << photo << 80;
    QTest::newRow("4:4:4") << "quality_q95_444.jpg" << photo << 95;
    // Luma decides: ImageMagick, which adds both tables up, reads 66.
    QTest::newRow("luma at 90, chroma at 50") << "quality_q90_chroma_q50.jpg" << photo << 90;
    QTest::newRow("a Nikon's own tables, after EXIF") << "quality_camera_exif.jpg" << photo << 92;
    QTest::newRow("Photoshop's tables, after EXIF and ICC")
        << "photo_kart_exif_icc.jpg" << photo << 91;
    QTest::newRow("real progressive photo") << "jpeg_progressive.jpg" << photo << 90;
    QTest::newRow("real grey photo") << "jpeg_grayscale.jpg" << photo << 90;
    QTest::newRow("camera photo, 4:2:2") << "photo_camera_orientation6.jpg" << photo << 97;
    QTest::newRow("CMYK, one table for all four") << "jpeg_cmyk_adobe.jpg" << photo << 92;
    // Not JPEG, or tables that cannot be read: the size rule, 101 less the compression ratio
    // of the file against the probe's pixels at 3 bytes each.
    QTest::newRow("PNG: 720000 bytes of pixels in 466706") // ratio 1.54
        << "photo_coffee_600x400.png" << QSize(600, 400) << 99;
    // 150 x 103 x 3 = 46350 bytes at a ratio of 3.54 gives 97.46, which rounds to 97.
    QTest::newRow("GIF: ratio 3.54") << "gif_still.gif" << QSize(150, 103) << 97;
    // 10 x 10 x 3 = 300 bytes in 60 is a ratio of 5, giving 96.
    QTest::newRow("JPEG cut inside its tables: ratio 5") // 300 bytes of pixels in 60
        << "quality_cut_in_tables.jpg" << QSize(10, 10) << 96;
    // No probe means no pixels and a ratio of 0, so the result of 101 is held to the top of 100.
    QTest::newRow("text named .jpg, no probe") << "hostile_text_renamed.jpg" << QSize() << 100;
    // A file of zero bytes makes the size rule divide by zero, and the step fails.
    QTest::newRow("empty file: division by zero") << "hostile_empty.jpg" << photo << -1;
}

void BatchRulesTest::smartDetect()
{
    QFETCH(QString, file);
    QFETCH(QSize, probe);
    QFETCH(int, quality);
    // Rows with quality -1 expect the step to fail; a StepFailure in any other row then fails the
    // comparison against -1.
    try {
        QCOMPARE(int(EstimateJpegQuality(probe, dataFile(file))), quality);
    } catch (const StepFailure &e) {
        QCOMPARE(quality, -1);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Division by zero"));
    }
}

// The tables may lie past any first read: EXIF with a preview, ICC profiles and the like fill
// up to 64 KB a segment, and there can be several. What is not a plain file is not read.
void BatchRulesTest::smartDetectReadsTablesFarIn()
{
    const QByteArray jpeg = contentOf(dataFile(QStringLiteral("quality_q75.jpg")));
    // A JPEG comment segment whose length field is 0xFFFF, the largest a segment can declare; the
    // length counts its own two bytes, so 0xFFFF - 2 filler bytes complete it.
    QByteArray comment("\xff\xfe\xff\xff", 4);
    comment += QByteArray(0xFFFF - 2, 'x');
    QTemporaryDir dir;
    const QString far = dir.filePath(QStringLiteral("far.jpg"));
    QFile file(far);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Five such segments go right after the two-byte start marker, which pushes the quantisation
    // tables more than 320 KB into the file.
    file.write(jpeg.left(2) + comment.repeated(5) + jpeg.mid(2));
    file.close();
    // jpegFileQuality must find the tables on its own, and EstimateJpegQuality must agree rather
    // than fall back to the size rule, which under this probe would give 1.
    QCOMPARE(jpegFileQuality(far), std::optional<int>(75));
    QCOMPARE(int(EstimateJpegQuality(QSize(4000, 3000), far)), 75);

    // Only plain files are read: a FIFO is not waited on.
    const QString fifo = dir.filePath(QStringLiteral("fifo.jpg"));
    // A FIFO with no writer would block an open for reading; jpegFileQuality must return nullopt
    // without touching its contents, which also keeps this test from hanging.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(jpegFileQuality(fifo), std::nullopt);
}

// A progressive file may define its chroma table only after the first scan, where the header
// walk stops: luma alone decides. Without the luma table nothing is read.
void BatchRulesTest::smartDetectNeedsTheLumaTableOnly()
{
    const QByteArray jpeg = contentOf(dataFile(QStringLiteral("quality_q75.jpg")));
    picture::Layout layout;
    // readJpegHeader fills layout from the raw bytes, and Complete means the header walk found all
    // it needed.
    QCOMPARE(picture::readJpegHeader({reinterpret_cast<const std::uint8_t *>(jpeg.constData()),
                                      std::size_t(jpeg.size())},
                                     layout),
             picture::HeaderRead::Complete);
    // Table 1 is marked undefined, as if it came only after the first scan; table 0 alone still
    // yields 75.
    layout.quantTables[1].defined = false;
    QCOMPARE(jpegQualityFromTables(layout), std::optional<int>(75));
    // With table 0 gone as well, no quality is given at all.
    layout.quantTables[0].defined = false;
    QCOMPARE(jpegQualityFromTables(layout), std::nullopt);
}

// What our own converter writes reads back as the quality it was asked for, and a picture run
// through twice under Smart-Detect keeps its quality.
void BatchRulesTest::convertedJpegsKeepTheirQuality()
{
    QTemporaryDir dir;
    // Runs the built converter at 50 percent scale and the given quality into the temporary
    // folder; a failure or a run past 60 seconds only logs the converter's error output, and the
    // comparison after it then fails on the unread file.
    const auto convert = [&](const QString &input, int quality, const QString &name) {
        const QString output = dir.filePath(name);
        QProcess converter;
        converter.start(QStringLiteral(TROVALINE_CONVERTER),
                        converterArguments(50, std::int16_t(quality), output, input));
        if (!converter.waitForFinished(60000) || converter.exitCode() != 0)
            qWarning("%s", converter.readAllStandardError().constData());
        return output;
    };
    const QString photo = dataFile(QStringLiteral("photo_eiffel_512.jpg"));
    // Both ends of the quality range and values between them, 24 and 25 included, must survive a
    // write and read back unchanged.
    for (const int q : {1, 10, 24, 25, 50, 75, 85, 92, 99, 100}) {
        const QString output = convert(photo, q, QStringLiteral("q%1.jpg").arg(q));
        QCOMPARE(jpegFileQuality(output), std::optional<int>(q));
    }
    for (const QString &name :
         {QStringLiteral("quality_q80_progressive.jpg"), QStringLiteral("quality_q60_grey.jpg"),
          QStringLiteral("quality_camera_exif.jpg")}) {
        QString input = dataFile(name);
        // An empty probe leaves no size to fall back on, so first is the quality read from the
        // file's tables.
        const int first = EstimateJpegQuality(QSize(), input);
        // Each pass converts the previous output at its own estimated quality; the estimate must
        // not drift from first after one pass or after two.
        for (int pass = 1; pass <= 2; ++pass) {
            input = convert(input, EstimateJpegQuality(QSize(), input),
                            QStringLiteral("pass%1_%2").arg(pass).arg(name));
            QCOMPARE(int(EstimateJpegQuality(QSize(), input)), first);
        }
    }
}

// Other pictures keep the size rule: halves round to even, and the result stays within 1 to 100.
void BatchRulesTest::sizeRuleForOtherPictures_data()
{
    QTest::addColumn<QSize>("probe");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("quality");

    // The ratio is probe width x height x 3 bytes over the file length, and quality is 101 less
    // it: 3000000 / 300000 = 10 gives 91, and 3000000 / 20000 = 150 would give -49, held at 1.
    QTest::newRow("ratio 10") << QSize(1000, 1000) << qint64(300000) << 91;
    QTest::newRow("ratio 150") << QSize(1000, 1000) << qint64(20000) << 1;
    // 199 x 3 = 597 bytes over 6 is 99.5, and 101 - 99.5 = 1.5 rounds to even, 2.
    QTest::newRow("ratio 99.5 rounds to even") << QSize(199, 1) << qint64(6) << 2;
    // The estimate would reach 0 (101 - 101) or round down to it (101 - 100.5).
    QTest::newRow("ratio 101 gives 1") << QSize(101, 1) << qint64(3) << 1;
    // 67 x 3 = 201 bytes over 2 is 100.5, leaving 0.5, which rounds to 0 and is then raised to 1.
    QTest::newRow("ratio 100.5 gives 1") << QSize(67, 1) << qint64(2) << 1;
    // 300 / 1000 = 0.3 gives 100.7, and in the next row 300 / 200 = 1.5 gives 99.5, which rounds
    // to even; both end at 100.
    QTest::newRow("ratio below 1") << QSize(10, 10) << qint64(1000) << 100;
    QTest::newRow("ratio 1.5") << QSize(10, 10) << qint64(200) << 100;
    // An empty probe has no pixels, so the ratio is 0 and the result of 101 is held at 100.
    QTest::newRow("empty probe") << QSize() << qint64(5000) << 100;
}

void BatchRulesTest::sizeRuleForOtherPictures()
{
    QFETCH(QSize, probe);
    QFETCH(qint64, length);
    QFETCH(int, quality);
    QCOMPARE(int(sizeRatioQuality(probe, length)), quality);
}

void BatchRulesTest::commandLineText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // The program arrives already quoted and is used as it is; the scale appears twice, for width
    // and height, with two blanks before -q, and each name is wrapped in double quotes with its
    // own quotes left unchanged.
    QTest::newRow("plain") << "/out/photo.jpg"
                           << "/pics/photo.jpg"
                           << "\"/tmp/t/nconvert.exe\" -resize 200% 200%  -q 91 -o "
                              "\"/out/photo.jpg\" \"/pics/photo.jpg\"";
    QTest::newRow("blanks and quotes")
        << "/my out/say \"hi\".jpg"
        << "/my pics/say \"hi\".jpg"
        << "\"/tmp/t/nconvert.exe\" -resize 200% 200%  -q 91 -o \"/my out/say \"hi\".jpg\" "
           "\"/my pics/say \"hi\".jpg\"";
}

void BatchRulesTest::commandLineText()
{
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    // converterArguments, checked next, gives each name as one whole list entry, so blanks and
    // quotes in names need no quoting on that path.
    QCOMPARE(
        converterCommandLine(QStringLiteral("\"/tmp/t/nconvert.exe\""), 200, 91, output, input),
        expected);
    // The child gets the same words, each whole.
    QCOMPARE(converterArguments(12, 85, output, input),
             (QStringList{"-resize", "12%", "12%", "-q", "85", "-o", output, input}));
}

void BatchRulesTest::converterReadsWhatTheBatchBuilds_data()
{
    // Each row builds the converter's words with converterArguments and parses them back with
    // convert::parseArguments, so both ends of the command line must agree on every field.
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::newRow("plain") << 12 << 85 << "/out/a.jpg"
                           << "/in/a.jpg";
    QTest::newRow("largest") << 1000 << 100 << "/out/b.PNG"
                             << "/in/b.bmp";
    // A negative scale must still come back unchanged from parsing.
    QTest::newRow("refused scale is still read") << -2 << 1 << "/o/c.gif"
                                                 << "/i/c.gif";
    // Names that look like options or percent values must come back as the output and input
    // exactly, not read as flags.
    QTest::newRow("names with spaces, quotes, percent, dash")
        << 250 << 7 << "/my out/-o \"x\" 50%.jpg"
        << "/my pics/été -q.jpg";
}

void BatchRulesTest::converterReadsWhatTheBatchBuilds()
{
    QFETCH(int, scale);
    QFETCH(int, quality);
    QFETCH(QString, output);
    QFETCH(QString, input);

    // The casts match the int16_t parameters of converterArguments, and every row's values fit
    // that range.
    const QStringList words = converterArguments(static_cast<std::int16_t>(scale),
                                                 static_cast<std::int16_t>(quality), output, input);
    // args views point into the strings held by owned, so owned must outlive parsing and not
    // change size; args is built only after owned is full, since a later push_back could move its
    // strings and leave the views dangling.
    std::vector<std::string> owned;
    for (const QString &word : words) {
        owned.push_back(word.toStdString());
    }
    const std::vector<std::string_view> args(owned.begin(), owned.end());
    convert::Request request;
    QVERIFY(convert::parseArguments(args, request));
    QCOMPARE(request.widthPercent, scale);
    QCOMPARE(request.heightPercent, scale);
    QCOMPARE(request.quality, quality);
    QCOMPARE(QString::fromStdString(request.output), output);
    QCOMPARE(QString::fromStdString(request.input), input);
}

void BatchRulesTest::pathRoutines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");

    QTest::newRow("plain") << "/pics/photo.jpg"
                           << "photo.jpg"
                           << "jpg";
    QTest::newRow("two dots") << "/pics/a.b.PNG"
                              << "a.b.PNG"
                              << "PNG";
    QTest::newRow("no folder") << "photo.jpg"
                               << "photo.jpg"
                               << "jpg";
    // With no dot in the file name, ExtensionOf returns the whole path unchanged rather than an
    // empty string.
    QTest::newRow("no dot") << "/pics/photo"
                            << "photo"
                            << "/pics/photo";
    // A name whose only dot is its first character has no extension either.
    QTest::newRow("only a leading dot") << ".profile"
                                        << ".profile"
                                        << ".profile";
    // A path ending in a separator has an empty file name, and ExtensionOf again gives back the
    // whole path.
    QTest::newRow("trailing separator") << "/pics/"
                                        << ""
                                        << "/pics/";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void BatchRulesTest::pathRoutines()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    QCOMPARE(FileNameOf(path), fileName);
    QCOMPARE(ExtensionOf(path), extension);
}

// Only the run, the runner, the walk and the scrambler let the window breathe, through the pump
// they are given; writing and deleting a file handle no event on their own.
void BatchRulesTest::fileHelpersLeaveTheWindowsEventsWaiting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.bin"));
    bool handled = false;
    // A zero-delay timer is queued before the helpers run; it can only fire when something
    // processes events.
    QTimer::singleShot(0, this, [&] { handled = true; });
    WriteBytesToFile(QByteArrayLiteral("bytes"), path);
    QVERIFY(QFile::exists(path));
    DeleteFileQuietly(path);
    QVERIFY(!QFile::exists(path));
    // Still false here shows that neither helper ran the event loop; QTRY_VERIFY then spins the
    // loop until the timer fires, which shows the event was queued and not lost.
    QVERIFY(!handled);
    QTRY_VERIFY(handled);
}

void BatchRulesTest::closingMessage_data()
{
    // Rows give a count of failures, named f0.jpg with reason r0 and so on, and may replace the
    // first one's name or reason.
    QTest::addColumn<int>("failed");        // f0.jpg: r0, f1.jpg: r1, ...
    QTest::addColumn<QString>("firstName"); // instead of f0.jpg, when given
    QTest::addColumn<QString>("firstReason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");

    const QString none;
    // Builds the failure lines from index from up to, not including, to, each preceded by a
    // newline.
    const auto lines = [](int from, int to) {
        QString text;
        for (int i = from; i < to; ++i)
            text += QStringLiteral("\nf%1.jpg: r%1").arg(i);
        return text;
    };
    const QString head = QStringLiteral("Done.\n%1 of 30 files could not be converted:");
    // With no failures the text is just Done. and there are no details.
    QTest::newRow("all converted") << 0 << none << none << "Done." << none;
    QTest::newRow("two failed") << 2 << none << none
                                << "Done.\n2 of 30 files could not be converted:\nf0.jpg: r0\n"
                                   "f1.jpg: r1"
                                << none;
    QTest::newRow("exactly 10: all listed")
        << 10 << none << none << head.arg(10) + lines(0, 10) << none;
    // More would make a box taller than a laptop's screen: the rest is in the details.
    QTest::newRow("11: one more, in the details")
        << 11 << none << none
        << head.arg(11) + lines(0, 10) + "\nand 1 more, every one listed in the details"
        << lines(0, 11).mid(1);
    // At most ten failures are listed in the text and the rest is counted, 213 - 10 = 203; the
    // details hold every line, with mid(1) dropping the newline before the first.
    QTest::newRow("213") << 213 << none << none
                         << head.arg(213) + lines(0, 10) +
                                "\nand 203 more, every one listed in the details"
                         << lines(0, 213).mid(1);
    // A name may hold any character; each failure stays one line.
    QTest::newRow("a name with a newline")
        << 1 << "line\nbreak.jpg"
        << "cannot read line\\nbreak.jpg: not a picture"
        << "Done.\n1 of 30 files could not be converted:\nline\\nbreak.jpg: cannot read "
           "line\\nbreak.jpg: not a picture"
        << none;
    QTest::newRow("control characters")
        << 1 << QString::fromUtf8("a\tb\rc\x1b\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9 é.jpg")
        << "why\r\nnot"
        << QString::fromUtf8("Done.\n1 of 30 files could not be converted:\na\\tb\\rc\\x1b\\x7f"
                             "\\u0085\\u2028\\u2029 é.jpg: why\\r\\nnot")
        << none;
    // A line longer than 99 characters is cut to 99 and ends in an ellipsis: f0.jpg: cannot read
    // is 20 characters, so 79 x's follow, and the text then points to the details, which keep the
    // full 140-character line.
    const QString longReason = QStringLiteral("cannot read ") + QString(120, u'x');
    QTest::newRow("a long line is cut short")
        << 1 << none << longReason
        << head.arg(1) + "\nf0.jpg: cannot read " + QString(99 - 20, u'x') + QChar(0x2026) +
               "\nEvery line in full is in the details."
        << "f0.jpg: " + longReason;
}

void BatchRulesTest::closingMessage()
{
    QFETCH(int, failed);
    QFETCH(QString, firstName);
    QFETCH(QString, firstReason);
    QFETCH(QString, text);
    QFETCH(QString, details);
    // The first failure's name or reason is replaced only when the row gives one; empty means keep
    // f0.jpg and r0.
    QList<FailedItem> failures;
    for (int i = 0; i < failed; ++i)
        failures.append({QStringLiteral("f%1.jpg").arg(i), QStringLiteral("r%1").arg(i)});
    if (!firstName.isEmpty())
        failures[0].fileName = firstName;
    if (!firstReason.isEmpty())
        failures[0].reason = firstReason;
    // 30 is the total number of files that the head line quotes.
    const ClosingMessage message = ::closingMessage(30, failures);
    QCOMPARE(message.text, text);
    QCOMPARE(message.details, details);
}

// The real box with 213 failures of long names and reasons, as a laptop would show it: within
// the screen with its details closed and open, every failure in the details.
void BatchRulesTest::theClosingBoxFitsTheScreen()
{
    QList<FailedItem> failures;
    for (int i = 0; i < 213; ++i) {
        // Names of more than 60 characters make every line too long for the text, so both the
        // cutting and the unwrapped details are put to the test.
        const QString name = QStringLiteral("holiday %1 %2.jpg").arg(i).arg(QString(60, u'w'));
        failures.append({name, QStringLiteral("cannot read ") + name +
                                   QStringLiteral(": the picture is damaged or incomplete")});
    }
    // A newline in failure 3's name must show escaped, keeping it on one line of the details.
    failures[3].fileName = QStringLiteral("line\nbreak.jpg");
    const ClosingMessage message = ::closingMessage(215, failures);

    QtDialogs dialogs;
    QSize closed;
    QSize open;
    QString shownDetails;
    int screenHeight = 0;
    int textLines = 0;
    int textHeight = 0;
    int lineSpacing = 0;
    int detailLines = 0;
    bool detailsWrap = true;
    // detailedMessage runs a modal box and returns only when the box is closed, so the
    // measurements are queued on a zero-delay timer that fires from within the box's own event
    // loop.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        screenHeight = box->screen()->availableGeometry().height();
        closed = box->frameGeometry().size();
        shownDetails = box->detailedText();
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            // The label holding the summary is the one whose text opens with Done.
            if (label->text().startsWith(QStringLiteral("Done."))) {
                textLines = int(label->text().count(u'\n')) + 1;
                textHeight = label->height();
                lineSpacing = label->fontMetrics().lineSpacing();
            }
        }
        if (const QTextEdit *list = box->findChild<QTextEdit *>()) {
            detailLines = list->document()->blockCount();
            detailsWrap = list->lineWrapMode() != QTextEdit::NoWrap;
        }
        // Clicking the action-role button shows the details; processEvents lets the box lay itself
        // out again before its new size is read.
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        }
        QCoreApplication::processEvents();
        open = box->frameGeometry().size();
        // Accepting ends the modal loop, so detailedMessage returns and the checks below run.
        box->accept();
    });
    dialogs.detailedMessage(QStringLiteral("Trovaline"), message.text, message.details,
                            Dialogs::Icon::None);

    // 213 lines joined by newlines hold 212 of them.
    QCOMPARE(shownDetails.count(u'\n'), 212);
    // Every failure one line, in the text and in the details.
    QCOMPARE(textLines, 13);
    // The 13 lines are Done., the count line, ten failures and the and 203 more line; they fit in
    // under 14 line spacings only if no line wraps.
    QVERIFY2(textHeight < (textLines + 1) * lineSpacing,
             qPrintable(QStringLiteral("%1 lines in %2 pixels").arg(textLines).arg(textHeight)));
    QCOMPARE(detailLines, 213);
    QVERIFY(!detailsWrap);
    // The escaped name, right after a newline, shows failure 3 kept whole on its own line.
    QVERIFY(shownDetails.contains(QStringLiteral("\nline\\nbreak.jpg: cannot read holiday 3")));
    // Room for a title bar above.
    const int titleBar = 40;
    // Both sizes plus a title bar must fit the smaller of a 768-pixel laptop screen and this
    // screen's available height.
    for (const QSize size : {closed, open}) {
        QVERIFY2(size.height() + titleBar <= qMin(768, screenHeight),
                 qPrintable(QStringLiteral("%1 x %2 on a screen %3 high")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(screenHeight)));
    }
    QVERIFY(open.height() > closed.height());
    qInfo("box %dx%d, %dx%d with its details, on a screen %d high", closed.width(), closed.height(),
          open.width(), open.height(), screenHeight);
}

void BatchRulesTest::quickChildReturnsItsExitCode()
{
    QtEventPump pump;
    ChildRunner runner(pump);
    RecordingProgress progress;
    // The child writes to standard error and exits with 3 at once; the runner returns that code
    // and keeps the first error line.
    QCOMPARE(runner.ShellAndWait(QStringLiteral("sh"), {"-c", "echo 'bad input' >&2; exit 3"}, 0,
                                 &progress, QStringLiteral("Processing: a.jpg"), 40, 2),
             3);
    QCOMPARE(runner.lastOutcome().firstErrorLine, QStringLiteral("bad input"));
    // Only the base text is shown and no value is set, since the child ends long before counting
    // starts.
    QCOMPARE(progress.texts, QStringList{"Processing: a.jpg"});
    QVERIFY(progress.values.isEmpty());

    // With no progress display at all, the runner still waits and returns the child's code.
    QCOMPARE(runner.ShellAndWait(QStringLiteral("true"), {}, 9, nullptr, {}, 0, 1), 0);
}

void BatchRulesTest::missingProgramReturnsAtOnce()
{
    QtEventPump pump;
    ChildRunner runner(pump);
    RecordingProgress progress;
    QElapsedTimer clock;
    clock.start();
    // A program that cannot be found gives the start-failure base plus the not-found code in place
    // of an exit code.
    const qint32 result =
        runner.ShellAndWait(QStringLiteral("/nonexistent/nconvert.exe"), {}, 0, &progress,
                            QStringLiteral("Processing: a.jpg"), 50, 1);
    QCOMPARE(result, ChildRunner::kStartFailureBase + ChildRunner::kFileNotFound);
    QVERIFY(!runner.lastOutcome().started);
    // The system's own reason, for the summary.
    QVERIFY2(!runner.lastOutcome().startError.isEmpty(), "no reason");
    QVERIFY(progress.texts.isEmpty());
    // The runner must not wait out a child that never started: under 100 ms and no progress text
    // shown.
    QVERIFY(clock.elapsed() < 100);
}

void BatchRulesTest::countAndCreep_data()
{
    // passes is how many event-loop passes the child lasts; counting starts on pass 50 and the end
    // is seen a pass late, so a child of P passes shows counts 0 to P - 49, as 400 passes show up
    // to 351.
    QTest::addColumn<int>("passes"); // how long the child runs
    QTest::addColumn<int>("items");
    // The bar starts at baseValue and moves every 150 counts by 10 divided by the number of items,
    // halves to even; values lists every value set, and finalText is the text put back at the end.
    QTest::addColumn<int>("baseValue");
    QTest::addColumn<QString>("baseText");
    QTest::addColumn<int>("lastCount"); // -1: no count shown
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("finalText");

    const QString base = QStringLiteral("Processing: a.jpg");
    // The runner sees the end one pass after it: a child of P passes takes P + 1.
    QTest::newRow("ends before the count") << 48 << 4 << 25 << base << -1 << QList<int>{} << base;
    // A child of 49 passes is seen to end on pass 50, the first pass that shows a count, so only
    // count 0 and one value appear.
    QTest::newRow("count from the 50th pass")
        << 49 << 4 << 25 << base << 0 << QList<int>{25} << base;
    // 2.5 rounds to a step of 2; the bar moves at counts 0, 150 and 300.
    QTest::newRow("4 items: step 2")
        << 400 << 4 << 25 << base << 351 << QList<int>{25, 27, 29} << base;
    // One item gives a step of 10, which may carry the bar past 100; of counts 0 to 301, the bar
    // moves on 0, 150 and 300.
    QTest::newRow("1 item: step 10 past 100")
        << 350 << 1 << 100 << base << 301 << QList<int>{100, 110, 120} << base;
    // Step 5, cap 50 + 50 - 5: the creep stops one step short of the item's share.
    QTest::newRow("2 items: capped at 95")
        << 1850 << 2 << 50 << base << 1801
        << QList<int>{50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 95, 95, 95} << base;
    // 0.5 rounds to 0: twenty items or more never move.
    QTest::newRow("20 items: no movement")
        << 350 << 20 << 40 << base << 301 << QList<int>{40, 40, 40} << base;
    // With no base text the counts stand alone, without a leading comma, and the text left at the
    // end is Progress Bar instead of the empty base.
    QTest::newRow("empty base text")
        << 60 << 3 << 0 << QString() << 11 << QList<int>{0} << "Progress Bar";
}

void BatchRulesTest::countAndCreep()
{
    QFETCH(int, passes);
    QFETCH(int, items);
    QFETCH(int, baseValue);
    QFETCH(QString, baseText);
    QFETCH(int, lastCount);
    QFETCH(QList<int>, values);
    QFETCH(QString, finalText);

    // The runner starts its children through converter.factory(); usual sets what each child does,
    // and onPass keeps the latest pass reached.
    FakeConverter converter;
    converter.usual.passes = passes;
    converter.usual.exitCode = 4;
    int runnerPasses = 0;
    converter.onPass = [&](int, int pass) { runnerPasses = pass; };
    QtEventPump pump;
    ChildRunner runner(pump, converter.factory());
    RecordingProgress progress;
    progress.text = baseText;
    progress.value = baseValue;
    QCOMPARE(runner.ShellAndWait("nconvert.exe", {}, 0, &progress, baseText, baseValue, items), 4);
    // runnerPasses equal to passes shows the child ran its full length, so the counts below
    // reflect the runner's pace.
    QCOMPARE(runnerPasses, passes);

    // Each count text is the base text, a comma and Please wait.. with the count; after the counts
    // comes finalText.
    const QString lead = baseText.isEmpty() ? QString() : baseText + QStringLiteral(", ");
    QStringList counts;
    for (int count = 0; count <= lastCount; ++count)
        counts.append(lead + QStringLiteral("Please wait.. %1").arg(count));
    QCOMPARE(progress.texts, counts + QStringList{finalText});
    QCOMPARE(progress.values, values);
}

void BatchRulesTest::runsWithoutAProgressDisplay()
{
    FakeConverter converter;
    converter.usual.passes = 80;
    QtEventPump pump;
    ChildRunner runner(pump, converter.factory());
    // With no progress display the child is still started exactly once, with its arguments passed
    // through unchanged.
    QCOMPARE(runner.ShellAndWait("nconvert.exe", {"-x"}, -3, nullptr, {}, 0, 1), 0);
    QCOMPARE(converter.starts.size(), 1);
    QCOMPARE(converter.starts[0].arguments, QStringList{"-x"});
}

void BatchRulesTest::outcomesOfAChild_data()
{
    QTest::addColumn<ChildScript>("script");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QString>("reason");

    // Each row changes a field or two of the default script, which converts and writes its output.
    ChildScript ok;
    QTest::newRow("converted") << ok << true << QString();
    ChildScript refused = ok;
    refused.starts = false;
    refused.startError = QStringLiteral("execve: Permission denied");
    QTest::newRow("cannot start") << refused << false
                                  << "the converter could not be started: execve: Permission "
                                     "denied";
    ChildScript crash = ok;
    crash.crashes = true;
    QTest::newRow("crashed") << crash << false << "the converter stopped unexpectedly";
    // A failing child's own reason wins over its exit code, and only its first line is kept; once
    // the error line is cleared, the exit code is reported instead.
    ChildScript failed = ok;
    failed.exitCode = 1;
    failed.writesOutput = false;
    failed.errorLine = QStringLiteral("cannot read a.jpg: truncated\nmore");
    QTest::newRow("own reason") << failed << false << "cannot read a.jpg: truncated";
    failed.errorLine.clear();
    QTest::newRow("exit code") << failed << false << "the converter failed (exit code 1)";
    ChildScript silent = ok;
    silent.writesOutput = false;
    // An exit code of 0 with no output file is still a failure.
    QTest::newRow("no output") << silent << false << "the converter wrote no output file";
}

void BatchRulesTest::outcomesOfAChild()
{
    QFETCH(ChildScript, script);
    QFETCH(bool, writes);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("a.jpg"));
    FakeConverter converter;
    converter.usual = script;
    QtEventPump pump;
    ChildRunner runner(pump, converter.factory());
    // The output path follows -o, so whether the file exists afterwards tells which failure reason
    // must be given.
    runner.ShellAndWait("nconvert.exe", {"-o", output, "in.jpg"}, 0, nullptr, {}, 0, 1);
    QCOMPARE(QFile::exists(output), writes);
    // conversionFailureReason weighs the outcome and whether the output exists; it gives an empty
    // reason only for a clean conversion.
    QCOMPARE(conversionFailureReason(runner.lastOutcome(), QFile::exists(output)), reason);
}

void BatchRulesTest::conversionsAtOnce_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("available"); // -1: not known
    QTest::addColumn<int>("atOnce");
    constexpr qint64 GB = 1024ll * 1024 * 1024;
    // The rows fit this rule: cores + 1 conversions when there is more than one core, else 1, but
    // no more than the number of 768 MB budgets in half the available memory, and never fewer than
    // 1.
    QTest::newRow("one core") << 1 << 64 * GB << 1;
    QTest::newRow("cores not known") << 0 << 64 * GB << 1;
    QTest::newRow("2 cores, 23 GB") << 2 << 23 * GB << 3;
    // Half of what is available holds two budgets of 768 MB: 1.5 GB each.
    QTest::newRow("8 cores, 3 GB") << 8 << 3 * GB << 2;
    // A byte less leaves half the memory just short of two budgets, so only one fits.
    QTest::newRow("8 cores, 3 GB less a byte") << 8 << 3 * GB - 1 << 1;
    QTest::newRow("16 cores, 24 GB") << 16 << 24 * GB << 16;
    // Half of 64 GB holds 42 budgets, so cores + 1 = 17 decides.
    QTest::newRow("16 cores, 64 GB") << 16 << 64 * GB << 17;
    // Half of 12 GB holds exactly 8 budgets, fewer than the cores allow.
    QTest::newRow("16 cores, 12 GB") << 16 << 12 * GB << 8;
    // A quarter GB holds no budget at all, yet one conversion still runs.
    QTest::newRow("little memory still runs one") << 4 << GB / 4 << 1;
    // With memory unknown, only the cores count: 8 + 1 = 9.
    QTest::newRow("memory not known") << 8 << qint64(-1) << 9;
}

void BatchRulesTest::conversionsAtOnce()
{
    QFETCH(int, cores);
    QFETCH(qint64, available);
    QFETCH(int, atOnce);
    QCOMPARE(BatchRun::conversionsAtOnce(cores, available < 0 ? std::nullopt
                                                              : std::optional<qint64>(available)),
             atOnce);
}

void BatchRulesTest::availableMemoryFromTheKernel_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<qint64>("bytes"); // -1: none
    // The MemAvailable figure is read in kB and turned into bytes: 23935360 kB is 23935360 x 1024.
    QTest::newRow("Linux 6") << QByteArray("MemTotal:       24731344 kB\nMemFree:        "
                                           "22390612 kB\nMemAvailable:   23935360 kB\n")
                             << 23935360ll * 1024;
    // Without a MemAvailable line there is no figure; MemFree is not used in its place.
    QTest::newRow("a kernel without the estimate")
        << QByteArray("MemTotal:       24731344 kB\nMemFree:        22390612 kB\n") << qint64(-1);
    // A value that is not a number, or that comes in a unit other than kB, gives no figure instead
    // of a guess.
    QTest::newRow("not a number") << QByteArray("MemAvailable:   lots kB\n") << qint64(-1);
    QTest::newRow("another unit") << QByteArray("MemAvailable:   23935360 MB\n") << qint64(-1);
}

void BatchRulesTest::availableMemoryFromTheKernel()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(qint64, bytes);
    // value_or(-1) turns no figure into the -1 the rows use for none.
    QCOMPARE(availableMemoryIn(meminfo).value_or(-1), bytes);
    // This machine's own.
    QVERIFY(availableMemory().value_or(1) > 0);
}

// Real children started at once end in their own order; each outcome is its own child's.
void BatchRulesTest::severalChildrenAtOnce()
{
    QtEventPump pump;
    RecordingProgress progress;
    ChildRunner runner(pump);
    // start returns a handle for each child without waiting for it to end.
    const int slow = runner.start(QStringLiteral("sh"), {"-c", "sleep 2; echo slow >&2; exit 4"});
    const int quick = runner.start(QStringLiteral("sh"), {"-c", "echo quick >&2; exit 5"});
    const int missing = runner.start(QStringLiteral("/nonexistent/nconvert.exe"), {});
    // The missing program ends within start itself, so only two children are running.
    QVERIFY(runner.hasEnded(missing));
    QCOMPARE(runner.runningCount(), 2);

    // waitUntil pumps events and shows progress until the condition holds; the slow child sleeps 2
    // seconds, so the quick child's end is what satisfies it.
    runner.waitUntil([&] { return runner.runningCount() < 2; }, &progress,
                     QStringLiteral("Processing: b.jpg"), 50, 2);
    QCOMPARE(runner.runningCount(), 1); // the quick child's end ended the wait
    // takeEnded hands over the ends gathered so far, here quick first and then missing, each with
    // its own outcome, and clears them, so the next call sees only later ends.
    QList<ChildRunner::Ended> ended = runner.takeEnded();
    QCOMPARE(ended.size(), 2);
    QCOMPARE(ended[0].child, quick);
    QCOMPARE(ended[0].outcome.exitCode, 5);
    QCOMPARE(ended[0].outcome.firstErrorLine, QStringLiteral("quick"));
    QCOMPARE(ended[1].child, missing);
    QVERIFY(!ended[1].outcome.started);

    // This wait has no display, so progress still holds only the single text from the first wait,
    // with no counts, because the quick child ended before counting began.
    runner.waitUntil([&] { return runner.runningCount() == 0; }, nullptr, {}, 0, 2);
    ended = runner.takeEnded();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0].child, slow);
    QCOMPARE(ended[0].outcome.exitCode, 4);
    QCOMPARE(ended[0].outcome.firstErrorLine, QStringLiteral("slow"));
    QCOMPARE(progress.texts, QStringList{"Processing: b.jpg"});
}

// QTEST_MAIN builds the QApplication that the dialog test needs and runs every slot; the moc
// include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(BatchRulesTest)
#include "batch_rules_test.moc"
