// The converter's parts that need no libvips, tested as plain functions: the report's words,
// the kept log message, the plan's arithmetic, the structure check's verdicts.

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <QTest>

#include "picture_check.h"
#include "plan.h"
#include "report.h"
#include "test_files.h"

namespace {

// A view over the array's bytes, no copy: it stays valid only while that QByteArray lives
// unchanged, which a temporary such as bytes.left(...) does until the end of the full expression
// using it.
std::span<const std::uint8_t> bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const std::uint8_t *>(data.constData()),
            static_cast<std::size_t>(data.size())};
}

} // namespace

class ConverterPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void escapesWhatIsNotText_data();
    void escapesWhatIsNotText();
    void namesTheFile_data();
    void namesTheFile();
    void systemTextsFollowTheColon();
    void keepsOnlyWarningsAndWorse();
    void keepsWarningsFromManyThreads();
    void encoderMemory_data();
    void encoderMemory();
    void choosesTheJpegEncoding_data();
    void choosesTheJpegEncoding();
    void refusesBadRequests();
    void incompleteProgressionIsRefused_data();
    void incompleteProgressionIsRefused();
    void dropsAncillaryChunksWithWrongChecksums();
    void readsJpegQuantisationTables_data();
    void readsJpegQuantisationTables();
};

void ConverterPartsTest::escapesWhatIsNotText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    // The explicit length 6 keeps the final escape byte; \n and \t come out by name, the last byte
    // as \x1b in lower-case hex.
    QTest::newRow("controls") << QByteArray("a\nb\tc\x1b", 6) << QByteArray("a\\nb\\tc\\x1b");
    // Valid multibyte sequences pass unchanged; in the rows below, each byte of an invalid
    // sequence is escaped on its own, even the leading bytes of a sequence cut short at the end.
    QTest::newRow("UTF-8 kept") << QByteArray("f\xc3\xaate \xe2\x82\xac \xf0\x9f\x98\x80")
                                << QByteArray("f\xc3\xaate \xe2\x82\xac \xf0\x9f\x98\x80");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.jpg") << QByteArray("caf\\xe9.jpg");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    QTest::newRow("cut sequence at the end")
        << QByteArray("a\xe2\x82") << QByteArray("a\\xe2\\x82");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
}

void ConverterPartsTest::escapesWhatIsNotText()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(convert::escapeControls(line.toStdString())), expected);
}

void ConverterPartsTest::namesTheFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // The name is the last part once trailing slashes are dropped; the root alone stays "/".
    QTest::newRow("plain") << "/a/b/photo.jpg"
                           << "photo.jpg";
    QTest::newRow("no folder") << "photo.jpg"
                               << "photo.jpg";
    QTest::newRow("slash after the name") << "/a/in.jpg/"
                                          << "in.jpg";
    QTest::newRow("slashes after the name") << "in.jpg//"
                                            << "in.jpg";
    QTest::newRow("the root") << "/"
                              << "/";
}

void ConverterPartsTest::namesTheFile()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(convert::fileNameOf(path.toStdString())), name);
}

void ConverterPartsTest::systemTextsFollowTheColon()
{
    // Three codes only; each text starts in lower case and ends with no stop.
    QCOMPARE(convert::describeErrno(ELOOP), std::string("too many levels of symbolic links"));
    QCOMPARE(convert::describeErrno(ENOTDIR), std::string("a part of its path is not a folder"));
    QCOMPARE(convert::describeErrno(ENOSPC), std::string("the disk is full"));
}

void ConverterPartsTest::keepsOnlyWarningsAndWorse()
{
    using convert::LogLevel;
    // The Debug, Info and Message lines that follow leave the kept warning as it is; the Critical
    // line replaces it.
    convert::noteLogMessage(LogLevel::Warning, "VipsJpeg: premature end of data");
    convert::noteLogMessage(LogLevel::Debug, "canonicalised path = \"/usr\"");
    convert::noteLogMessage(LogLevel::Info, "VIPS_PREFIX = /usr");
    convert::noteLogMessage(LogLevel::Message, "a message");
    // The kept warning is shared by the whole process and outlives this test, so the next test
    // must accept what is left here.
    QCOMPARE(convert::lastWarning(), std::string("VipsJpeg: premature end of data"));
    convert::noteLogMessage(LogLevel::Critical, "assertion failed");
    QCOMPARE(convert::lastWarning(), std::string("assertion failed"));
}

// Codecs warn from libvips's worker threads while the main thread may read the warning.
void ConverterPartsTest::keepsWarningsFromManyThreads()
{
    // Different letters and lengths, from 1 to 5000, so a read mixing two writes would give a
    // string matching none of these.
    const std::vector<std::string> texts = {std::string(200, 'a'), std::string(3, 'b'),
                                            std::string(5000, 'c'), std::string(1, 'd')};
    std::vector<std::thread> threads;
    for (const std::string &text : texts) {
        // Captures by reference; texts outlives the threads, which are joined before the test
        // returns.
        threads.emplace_back([&text] {
            for (int i = 0; i < 20000; ++i) {
                convert::noteLogMessage(convert::LogLevel::Warning, text.c_str());
            }
        });
    }
    // The main thread reads while the writers run.
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = convert::lastWarning();
        // Besides the four texts, the value may still be what came before: empty, or one of the
        // two warnings left by keepsOnlyWarningsAndWorse.
        QVERIFY(std::find(texts.begin(), texts.end(), seen) != texts.end() ||
                seen == "assertion failed" || seen.empty() ||
                seen == "VipsJpeg: premature end of data");
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Once every writer is joined, the kept warning must be one of the written texts.
    QVERIFY(std::find(texts.begin(), texts.end(), convert::lastWarning()) != texts.end());
}

void ConverterPartsTest::encoderMemory_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qulonglong>("inputPixels");
    QTest::addColumn<int>("frames");
    QTest::addColumn<qulonglong>("bytes");
    // One frame is held, however many there are; an animation adds its input frames.
    QTest::newRow("2048 x 2048 still")
        << 2048 << 2048 << qulonglong(1024 * 1024) << 1 << qulonglong(4194304ull * 15 / 2);
    // 1225 × 662 = 810,950 output pixels at 14 bytes (11,353,300), plus 350 × 189 = 66,150 input
    // pixels at 16 (1,058,400), plus 10 MiB (10,485,760): 22,897,460 bytes.
    QTest::newRow("56 frames of 1225 x 662")
        << 1225 << 662 << qulonglong(350 * 189) << 56
        << qulonglong(1225ull * 662 * 14 + 350ull * 189 * 16 + (10ull << 20));
    // 500 frames expect the same 22,897,460 bytes as 56: the count of frames does not scale the
    // estimate.
    QTest::newRow("500 frames of 1225 x 662, the same")
        << 1225 << 662 << qulonglong(350 * 189) << 500
        << qulonglong(1225ull * 662 * 14 + 350ull * 189 * 16 + (10ull << 20));
}

void ConverterPartsTest::encoderMemory()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qulonglong, inputPixels);
    QFETCH(int, frames);
    QFETCH(qulonglong, bytes);
    QCOMPARE(qulonglong(
                 convert::encoderMemory(convert::Format::Gif, width, height, inputPixels, frames)),
             bytes);
    // A PNG result up to 4 MP is held whole (RGBA) for the grey check; above, it streams.
    const qulonglong pixels = qulonglong(width) * qulonglong(height);
    // The still row has 4,194,304 pixels, above 4,000,000, so it expects 0; the 810,950-pixel rows
    // expect 3,243,800 bytes.
    QCOMPARE(qulonglong(
                 convert::encoderMemory(convert::Format::Png, width, height, inputPixels, frames)),
             pixels <= 4'000'000 ? pixels * 4 : 0ull);
}

void ConverterPartsTest::choosesTheJpegEncoding_data()
{
    QTest::addColumn<int>("format"); // of the source
    QTest::addColumn<int>("components");
    QTest::addColumn<int>("chroma"); // Stored::Chroma
    QTest::addColumn<int>("side");   // the source is side x side * 2 / 3
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("halved");
    QTest::addColumn<bool>("tuned");
    const int jpeg = int(convert::Format::Jpeg);
    const int png = int(convert::Format::Png);
    const int unknown = int(convert::Stored::Chroma::Unknown);
    const int whole = int(convert::Stored::Chroma::Whole);
    const int halved = int(convert::Stored::Chroma::Halved);
    // The source's chroma is followed at any quality; others are halved below 90.
    QTest::newRow("4:2:0 photo at Q 92") << jpeg << 3 << halved << 6000 << 50 << 92 << true << true;
    QTest::newRow("4:4:4 photo at Q 85") << jpeg << 3 << whole << 6000 << 50 << 85 << false << true;
    // A PNG source has no stored chroma, so the quality alone decides: 89 halves it, 90 does not.
    QTest::newRow("PNG at Q 89") << png << 3 << unknown << 6000 << 50 << 89 << true << true;
    QTest::newRow("PNG at Q 90") << png << 3 << unknown << 6000 << 50 << 90 << false << true;
    // The tuned encoder holds 4 bytes a coefficient: up to 384 MB, else one pass.
    QTest::newRow("4:2:0, 64 MP result")
        << jpeg << 3 << halved << 9798 << 100 << 85 << true << true;
    QTest::newRow("4:2:0, 96 MP result")
        << jpeg << 3 << halved << 6000 << 200 << 85 << true << false;
    QTest::newRow("4:4:4, 24 MP result")
        << jpeg << 3 << whole << 6000 << 100 << 85 << false << true;
    // 4:4:4 has three coefficients a pixel: 24 MP is 72 million, tuned; 9000 × 6000 is 162
    // million, not. Grey has one: 96 MP fits, 15000 × 10000 does not.
    QTest::newRow("4:4:4, 54 MP result")
        << jpeg << 3 << whole << 9000 << 100 << 85 << false << false;
    QTest::newRow("grey, 96 MP result")
        << jpeg << 1 << whole << 12000 << 100 << 85 << false << true;
    QTest::newRow("grey, 150 MP result")
        << jpeg << 1 << whole << 15000 << 100 << 85 << false << false;
}

void ConverterPartsTest::choosesTheJpegEncoding()
{
    QFETCH(int, format);
    QFETCH(int, components);
    QFETCH(int, chroma);
    QFETCH(int, side);
    QFETCH(int, percent);
    QFETCH(int, quality);
    QFETCH(bool, halved);
    QFETCH(bool, tuned);
    convert::Source source;
    source.format = convert::Format(format);
    source.layout.width = side;
    source.layout.height = side * 2 / 3;
    source.layout.components = components;
    source.layout.colourType = 2;
    convert::Stored stored;
    stored.width = source.layout.width;
    stored.height = source.layout.height;
    stored.chroma = convert::Stored::Chroma(chroma);
    const convert::Request request{percent, percent, quality, "out.jpg", "in"};
    const convert::Plan plan =
        convert::planConversion(request, convert::Format::Jpeg, source, stored, 1);
    QCOMPARE(plan.jpeg.chromaHalved, halved);
    QCOMPARE(plan.jpeg.tuned, tuned);
    // The plan's encoding memory is the tuned encoder's need when tuned and zero for the one-pass
    // encoder.
    const std::uint64_t held = convert::jpegTunedMemory(source, plan.jpeg, plan.width, plan.height);
    QCOMPARE(plan.encoding, tuned ? held : 0);
}

void ConverterPartsTest::refusesBadRequests()
{
    convert::Request request{100, 100, 85, "out.psd", "in.jpg"};
    try {
        // An unknown extension throws a Failure whose line lists every accepted extension.
        convert::checkRequest(request);
        QFAIL("accepted");
    } catch (const convert::Failure &failure) {
        QCOMPARE(failure.line, std::string("cannot write out.psd: unknown picture type (use "
                                           ".jpg, .jpeg, .jpe, .jfif, .png, .gif, .bmp, .webp, "
                                           ".tif, .tiff or .avif)"));
    }
    // Upper case is accepted, so the extension is matched without regard to case.
    request.output = "OUT.JPE";
    QVERIFY(convert::checkRequest(request) == convert::Format::Jpeg);
}

void ConverterPartsTest::incompleteProgressionIsRefused_data()
{
    QTest::addColumn<int>("scans"); // kept before the end marker; 0: the whole file
    QTest::addColumn<bool>("complete");
    QTest::newRow("all 10 scans") << 0 << true;
    QTest::newRow("4 scans") << 4 << false;
    QTest::newRow("9 scans: luma AC one bit short") << 9 << false;
}

void ConverterPartsTest::incompleteProgressionIsRefused()
{
    QFETCH(int, scans);
    QFETCH(bool, complete);
    QByteArray jpeg = contentOf(dataFile(QStringLiteral("jpeg_progressive.jpg")));
    // Cuts at the header of scan number scans + 1 and closes with an end marker; e.g. scans = 4
    // searches five times, from offset 1 on, and keeps scans 1 to 4.
    if (scans > 0) {
        qsizetype at = 0;
        for (int i = 0; i <= scans; ++i)
            at = jpeg.indexOf("\xff\xda", at + 1);
        jpeg = jpeg.left(at) + "\xff\xd9";
    }
    picture::Layout layout;
    // The shortened file still reads without error; only progressionComplete and checkData tell it
    // from the whole one.
    QCOMPARE(picture::readLayout(picture::Kind::Jpeg, bytesOf(jpeg), layout), std::string());
    QCOMPARE(layout.progressionComplete, complete);
    QCOMPARE(picture::checkData(picture::Kind::Jpeg, bytesOf(jpeg), layout, 1),
             complete ? std::string() : std::string("the picture data is incomplete"));
}

void ConverterPartsTest::dropsAncillaryChunksWithWrongChecksums()
{
    const QByteArray png = contentOf(dataFile(QStringLiteral("hostile_bad_crc.png")));
    // The real file's IHDR checksum is wrong: critical, refused.
    picture::Layout layout;
    QCOMPARE(picture::readLayout(picture::Kind::Png, bytesOf(png), layout),
             std::string("the picture is damaged (checksum error)"));
    // Its gAMA chunk (ancillary) with a wrong checksum instead: left out.
    QByteArray fixed = contentOf(dataFile(QStringLiteral("png_palette_8bit.png")));
    const qsizetype type = fixed.indexOf("gAMA");
    QVERIFY(type > 0);
    // Flips one bit of the first byte after the type, inside the chunk's data, so its stored
    // checksum no longer matches.
    fixed[type + 4] = char(fixed[type + 4] ^ 1);
    QCOMPARE(picture::readLayout(picture::Kind::Png, bytesOf(fixed), layout), std::string());
    QCOMPARE(layout.dropped.size(), std::size_t(1));
    // The dropped range starts at the chunk's 4-byte length field, before the type, and spans
    // length, type and checksum (12 bytes) plus its 4 bytes of data.
    QCOMPARE(layout.dropped[0].offset, std::size_t(type - 4));
    QCOMPARE(layout.dropped[0].size, std::size_t(12 + 4));
}

// The tables in natural order (row by row), 8 or 16 bits, and the table each component
// uses; the header walk stops at the first scan and says whether the data reached it.
void ConverterPartsTest::readsJpegQuantisationTables_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("read"); // picture::HeaderRead
    QTest::addColumn<int>("precision");
    QTest::addColumn<QList<int>>("selectors");
    QTest::addColumn<QList<int>>("lumaFirstRow");

    const int complete = int(picture::HeaderRead::Complete);
    // Quality 50 keeps the standard table as it is: 16 11 10 16 ... along the first row (in
    // zigzag order the file holds 16 11 12 14 12 10 ...).
    QTest::newRow("IJG 50, 4:2:0") << "quality_q50.jpg" << complete << 8 << QList<int>{0, 1, 1}
                                   << QList<int>{16, 11, 10, 16, 24, 40, 51, 61};
    QTest::newRow("16-bit, values above 255")
        << "quality_q10_16bit.jpg" << complete << 16 << QList<int>{0, 1, 1}
        << QList<int>{80, 55, 50, 80, 120, 200, 255, 305};
    QTest::newRow("grey, after EXIF") << "jpeg_grayscale.jpg" << complete << 8 << QList<int>{0}
                                      << QList<int>{3, 2, 2, 3, 5, 8, 10, 12};
    // A file cut inside the tables defines no luma table and reports no selectors.
    QTest::newRow("cut inside the tables")
        << "quality_cut_in_tables.jpg" << int(picture::HeaderRead::Incomplete) << 0 << QList<int>{}
        << QList<int>{};
    QTest::newRow("not a JPEG") << "png_palette_8bit.png" << int(picture::HeaderRead::Damaged) << 0
                                << QList<int>{} << QList<int>{};
}

void ConverterPartsTest::readsJpegQuantisationTables()
{
    QFETCH(QString, file);
    QFETCH(int, read);
    QFETCH(int, precision);
    QFETCH(QList<int>, selectors);
    QFETCH(QList<int>, lumaFirstRow);

    const QByteArray bytes = contentOf(dataFile(file));
    picture::Layout header;
    QCOMPARE(int(picture::readJpegHeader(bytesOf(bytes), header)), read);
    QCOMPARE(QList<int>(header.quantSelectors.begin(), header.quantSelectors.end()), selectors);
    const picture::QuantTable &luma = header.quantTables[0];
    QCOMPARE(luma.defined, !lumaFirstRow.isEmpty());
    // Rows without a luma table end here; precision, first row and the checks below apply only to
    // headers that read.
    if (!luma.defined)
        return;
    QCOMPARE(luma.precision, precision);
    QCOMPARE(QList<int>(luma.values.begin(), luma.values.begin() + 8), lumaFirstRow);
    // The header walk stops at the first scan without counting it.
    QCOMPARE(header.scans, 0);

    // The whole walk reports the same tables.
    picture::Layout whole;
    QCOMPARE(picture::readLayout(picture::Kind::Jpeg, bytesOf(bytes), whole), std::string());
    QCOMPARE(whole.quantSelectors, header.quantSelectors);
    // All four table slots are compared, defined or not.
    for (std::size_t i = 0; i < 4; ++i) {
        QCOMPARE(whole.quantTables[i].defined, header.quantTables[i].defined);
        QVERIFY(whole.quantTables[i].values == header.quantTables[i].values);
    }
    // Every prefix that ends before the first scan's header asks for more.
    const qsizetype scan = bytes.indexOf("\xff\xda");
    picture::Layout cut;
    // scan + 5 keeps the scan marker, its two-byte length and one byte more, so the cut falls
    // inside the first scan's header.
    QCOMPARE(picture::readJpegHeader(bytesOf(bytes.left(scan + 5)), cut),
             picture::HeaderRead::Incomplete);
}

// QTEST_MAIN creates the application object and runs every private slot in turn.
QTEST_MAIN(ConverterPartsTest)
#include "converter_parts_test.moc"
