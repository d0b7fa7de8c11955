/*
 * Tests the bmp codec in five ways: it decodes real files and checks them against Qt's own BMP
 * reader, and it decodes hand-built files that cover palette depths, header variants, bit masks
 * and run-length streams. It also runs encode-then-decode round trips, checks the encoder's size
 * limits, and checks that malformed input is refused with exact error text. The helpers in the
 * anonymous namespace build files byte by byte through Bmp::build and the little-endian
 * put16/put32. They also convert between QByteArray and the std::uint8_t buffers the codec takes.
 * Each test slot has a matching _data slot, whose rows QTest feeds to it one at a time through
 * QFETCH. Decoded pixels are compared as top-row-first RGB or RGBA bytes with no row padding.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QFile>
#include <QImage>
#include <QTest>

#include "bmp_codec.h"

namespace {

// Views the array's bytes without copying, so the span is only valid while the QByteArray lives
// and is unchanged.
std::span<const std::uint8_t> bytes(const QByteArray &a)
{
    return {reinterpret_cast<const std::uint8_t *>(a.constData()),
            static_cast<std::size_t>(a.size())};
}

// Copies the codec's byte vector into a QByteArray, so it can be compared, hex-printed or sliced
// with Qt calls.
QByteArray toBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(v.size()));
}

// Reads a sample file from the directory named by TROVALINE_TEST_DATA; the callers treat an empty
// result as a failed open.
QByteArray readData(const QString &name)
{
    QFile f(QStringLiteral(TROVALINE_TEST_DATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Appends the low 16 bits, low byte first, as BMP fields are little-endian; for example 0x1234
// becomes 34 12.
void put16(QByteArray &a, std::uint32_t v)
{
    a.append(char(v & 0xFF));
    a.append(char((v >> 8) & 0xFF));
}

// Writes the low half first, so 0x12345678 becomes 78 56 34 12.
void put32(QByteArray &a, std::uint32_t v)
{
    put16(a, v & 0xFFFF);
    put16(a, v >> 16);
}

// A hand-made bitmap; fields left alone give a valid 1x1 24-bit file.
struct Bmp
{
    // A value of 12 selects the core layout with 16-bit width, height, planes and bit count; any
    // other value writes the 40-byte layout, then pads or cuts it to this length.
    std::uint32_t dibSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::array<std::uint32_t, 4> masks{}; // in the header from 52 bytes, else after it for 3 and 6
    QByteArray palette;                   // raw entries
    QByteArray pixels = QByteArray(4, '\0');
    std::optional<std::uint32_t> offset; // default: right after the palette

    // Lays out the file header, the DIB header, the palette and the pixels in that order, with no
    // gaps unless offset is set.
    QByteArray build() const
    {
        QByteArray dib;
        put32(dib, dibSize);
        if (dibSize == 12) {
            put16(dib, std::uint32_t(width));
            put16(dib, std::uint32_t(height));
            put16(dib, 1);
            put16(dib, bitCount);
        } else {
            put32(dib, std::uint32_t(width));
            put32(dib, std::uint32_t(height));
            put16(dib, 1);
            put16(dib, bitCount);
            put32(dib, compression);
            // Image size field, taken from the pixel bytes actually supplied.
            put32(dib, std::uint32_t(pixels.size()));
            // Horizontal and vertical resolution fields, followed by the colour-used count and a
            // zero important-colours count.
            put32(dib, 2835);
            put32(dib, 2835);
            put32(dib, clrUsed);
            put32(dib, 0);
            // Masks are written only while the header is still shorter than dibSize, so a 40-byte
            // header gets none here, while 108 gets all four at bytes 40 to 55.
            for (std::uint32_t m : masks) {
                if (dib.size() < qsizetype(dibSize))
                    put32(dib, m);
            }
            // Zero-fills up to dibSize, or truncates when dibSize is below 40, so an odd size
            // still matches the size field written first.
            dib.resize(dibSize, '\0');
            // With the 40-byte header, BI_BITFIELDS (3) keeps three masks after the header and 6
            // keeps four, which moves the default pixel offset past them.
            if (dibSize == 40 && (compression == 3 || compression == 6)) {
                for (int i = 0; i < (compression == 6 ? 4 : 3); ++i)
                    put32(dib, masks[i]);
            }
        }
        // For the default 1x1 file this is 14 + 40 + 0 = 54, and the file size field becomes 58.
        const std::uint32_t start = 14 + std::uint32_t(dib.size() + palette.size());
        const std::uint32_t pixelOffset = offset.value_or(start);
        QByteArray file("BM");
        put32(file, start + std::uint32_t(pixels.size()));
        put32(file, 0);
        put32(file, pixelOffset);
        return file + dib + palette + pixels;
    }
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The picture as 8-bit RGB or RGBA rows without padding, like bmp::Image.
QByteArray packed(const QImage &source, int bands)
{
    // Conversion to a byte-order-fixed format gives R, G, B(, A) in memory; each scanline is then
    // cut to width*bands bytes to drop Qt's row alignment.
    const QImage img =
        source.convertToFormat(bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QByteArray out;
    for (int y = 0; y < img.height(); ++y)
        out.append(reinterpret_cast<const char *>(img.constScanLine(y)), img.width() * bands);
    return out;
}

} // namespace

// Each private slot is a QTest function; a slot ending in _data supplies the rows for the slot of
// the same name.
class BmpCodecTest : public QObject
{
    Q_OBJECT

private slots:
    void realFiles_data();
    void realFiles();
    void decodesLayouts_data();
    void decodesLayouts();
    void roundTrip_data();
    void roundTrip();
    void encodeRefuses_data();
    void encodeRefuses();
    void hostileInput_data();
    void hostileInput();
    void truncatedFilesFail_data();
    void truncatedFilesFail();
};

void BmpCodecTest::realFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("bands");

    // Each row gives the sample file, the bit depth readHeader must report, whether rows are
    // stored top first, and how many bands decode must output.
    QTest::newRow("24-bit") << "bmp_24bit.bmp" << 24 << false << 3;
    QTest::newRow("8-bit v5 palette") << "bmp_8bit_palette.bmp" << 8 << false << 3;
    // BI_RGB whose fourth bytes are not all zero: they are taken as alpha.
    QTest::newRow("32-bit top-down") << "bmp_32bit.bmp" << 32 << true << 4;
}

void BmpCodecTest::realFiles()
{
    QFETCH(QString, file);
    QFETCH(int, bitCount);
    QFETCH(bool, topDown);
    QFETCH(int, bands);

    const QByteArray data = readData(file);
    QVERIFY(!data.isEmpty());
    // Qt's decoder is the reference for the size and colours.
    const QImage reference = QImage::fromData(data, "BMP");
    QVERIFY(!reference.isNull());

    QVERIFY(bmp::looksLikeBmp(bytes(data)));
    bmp::Header header;
    std::string error;
    QVERIFY2(bmp::readHeader(bytes(data), header, error), error.c_str());
    QCOMPARE(header.width, reference.width());
    QCOMPARE(header.height, reference.height());
    QCOMPARE(header.bitCount, bitCount);
    QCOMPARE(header.topDown, topDown);

    bmp::Image image;
    QVERIFY2(bmp::decode(bytes(data), image, error), error.c_str());
    QCOMPARE(image.width, reference.width());
    QCOMPARE(image.height, reference.height());
    QCOMPARE(image.bands, bands);
    // The pixels must be tightly packed: width*height*bands bytes with no row padding.
    QCOMPARE(image.pixels.size(), std::size_t(image.width) * image.height * image.bands);

    // Qt ignores the fourth byte of BI_RGB, so colours are compared on their own and alpha
    // against the stored bytes.
    const QByteArray rgb = packed(reference, 3);
    const QByteArray ours = toBytes(image.pixels);
    for (int i = 0; i < image.width * image.height; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Our buffer has `bands` bytes per pixel while the reference has three, so the indexes
            // step differently.
            if (ours[i * bands + c] != rgb[i * 3 + c])
                QFAIL(qPrintable(QStringLiteral("pixel %1 channel %2 differs").arg(i).arg(c)));
        }
    }
    if (bands == 4) {
        // Top-down file: the stored order is the output order.
        const auto *stored = reinterpret_cast<const std::uint8_t *>(data.constData());
        // The pixel data offset sits at bytes 10 to 13 of the file header; only the three low
        // bytes are read here.
        const std::uint32_t offset = stored[10] | (stored[11] << 8) | (stored[12] << 16);
        // Stored 32-bit BI_RGB pixels are B, G, R, X with no row padding, so byte 3 of pixel i is
        // its fourth byte, in the same order as the output.
        for (int i = 0; i < image.width * image.height; ++i)
            QCOMPARE(image.pixels[std::size_t(i) * 4 + 3], stored[offset + std::size_t(i) * 4 + 3]);
    }
}

void BmpCodecTest::decodesLayouts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");
    QTest::addColumn<QByteArray>("expected");

    // Palette entries are stored blue, green, red, reserved, so 0000ff00 is red.
    const QByteArray twoColours = hex("0000ff00"
                                      "00ff0000"); // red, green (BGRX)
    Bmp b;

    // Bottom row first in the file; MSB is the leftmost pixel; rows padded to 4 bytes.
    b = {};
    b.width = 3;
    b.height = 2;
    b.bitCount = 1;
    b.palette = twoColours;
    // a0 is 10100000 and 40 is 01000000; output starts at the top row, so the result is red green
    // red, then green red green.
    b.pixels = hex("a0000000"
                   "40000000"); // bottom 1 0 1, top 0 1 0
    QTest::newRow("1-bit bottom-up") << b.build() << 3 << 2 << 3
                                     << hex("ff0000"
                                            "00ff00"
                                            "ff0000"
                                            "00ff00"
                                            "ff0000"
                                            "00ff00");

    b = {};
    b.width = 3;
    b.bitCount = 4;
    b.clrUsed = 3;
    // Three entries (red, green, blue) instead of the sixteen a 4-bit depth allows; the byte 21
    // gives indexes 2 then 1, then the next nibble 0, which is blue, green, red.
    b.palette = twoColours + hex("ff000000");
    b.pixels = hex("21000000");
    QTest::newRow("4-bit short palette") << b.build() << 3 << 1 << 3
                                         << hex("0000ff"
                                                "00ff00"
                                                "ff0000");

    b = {};
    b.dibSize = 12;
    b.width = 2;
    b.bitCount = 8;
    b.palette = hex("0000ff"
                    "ff0000"); // three-byte entries
    // Index 1 comes first, so the result is blue (entry ff0000 in BGR order), then red.
    b.pixels = hex("01000000");
    QTest::newRow("OS/2 core header") << b.build() << 2 << 1 << 3
                                      << hex("0000ff"
                                             "ff0000");

    b = {};
    // A negative height marks top-down storage, so the first row in the file is output first.
    b.height = -2;
    b.pixels = hex("0000ff00"
                   "ff000000"); // first stored row is the top one
    QTest::newRow("24-bit top-down") << b.build() << 1 << 2 << 3
                                     << hex("ff0000"
                                            "0000ff");

    b = {};
    b.width = 4;
    b.bitCount = 16;
    // Each word is read little-endian, so 007c is 0x7C00, which is full red; 1042 is 0x4210, which
    // is 16 in every channel, and 16*255/31 rounds to 132.
    b.pixels = hex("007c"
                   "e003"
                   "1f00"
                   "1042"); // 5-5-5; 16 of 31 rounds to 132
    QTest::newRow("16-bit default 5-5-5") << b.build() << 4 << 1 << 3
                                          << hex("ff0000"
                                                 "00ff00"
                                                 "0000ff"
                                                 "848484");

    b = {};
    b.width = 2;
    b.bitCount = 16;
    b.compression = 3;
    // The masks follow the 40-byte header; 0x07E0 is the six green bits, so e007 (0x07E0) is full
    // green.
    b.masks = {0xF800, 0x07E0, 0x001F, 0};
    b.pixels = hex("e007"
                   "1000"); // full green; blue 16 of 31
    QTest::newRow("16-bit 5-6-5 bitfields") << b.build() << 2 << 1 << 3
                                            << hex("00ff00"
                                                   "000084");

    b = {};
    b.dibSize = 108;
    b.width = 2;
    b.bitCount = 32;
    b.compression = 3;
    // In the 108-byte header the masks sit inside the header; 33221180 read little-endian is
    // 0x80112233, which gives R 11, G 22, B 33 and A 80.
    b.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    b.pixels = hex("30201000"
                   "33221180");
    QTest::newRow("32-bit v4 alpha") << b.build() << 2 << 1 << 4
                                     << hex("10203000"
                                            "11223380");

    // The same file with every alpha byte zero decodes to three bands, so an all-zero alpha
    // channel is treated as absent.
    b.pixels = hex("30201000"
                   "33221100");
    QTest::newRow("32-bit v4 all alpha zero") << b.build() << 2 << 1 << 3
                                              << hex("102030"
                                                     "112233");

    b = {};
    b.width = 1;
    b.bitCount = 32;
    b.compression = 6;
    // The four masks follow the 40-byte header; 40302010 read as 0x10203040 gives R 10, G 20, B 30
    // and A 40.
    b.masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}; // RGBA from the top byte
    b.pixels = hex("40302010");
    QTest::newRow("32-bit alpha bitfields") << b.build() << 1 << 1 << 4 << hex("10203040");

    b = {};
    b.width = 2;
    b.bitCount = 32;
    // Fourth bytes that are all zero give RGB output.
    b.pixels = hex("30201000"
                   "03020100");
    QTest::newRow("32-bit BI_RGB zero alpha") << b.build() << 2 << 1 << 3
                                              << hex("102030"
                                                     "010203");

    // Clipped run, end of line, delta over skipped pixels (left black), padded literal run.
    const QByteArray palette4 = hex("00000000"
                                    "0000ff00"
                                    "00ff0000"
                                    "ff000000");
    // Three-byte RGB values, plus o for an opaque alpha byte and c for a clear pixel, build the
    // four-band expected rows.
    const QByteArray k = hex("000000"), r = hex("ff0000"), g = hex("00ff00"), bl = hex("0000ff");
    b = {};
    b.width = 5;
    b.height = 3;
    b.bitCount = 8;
    b.compression = 1;
    b.clrUsed = 4;
    b.palette = palette4;
    // After the end of line the position is x 0 in the middle row; the delta moves one right and
    // one up, so the whole middle row and the first top pixel are skipped.
    b.pixels = hex("0601"
                   "0000"     // bottom row: six reds clipped to five, end of line
                   "00020101" // one right, one up: the middle row is skipped, transparent
                   "0003020302"
                   "00" // literal 2 3 2, padded to a whole word
                   "0101"
                   "0001"); // one red, end of picture
    // Run-length pictures with skipped pixels come out RGBA: skipped pixels are clear.
    const QByteArray o = hex("ff"), c = hex("00000000");
    // Top row: clear, green, blue, green, red; then five clear pixels; then five reds from the
    // clipped run.
    QTest::newRow("RLE8") << b.build() << 5 << 3 << 4
                          << c + g + o + bl + o + g + o + r + o + c + c + c + c + c + r + o + r +
                                 o + r + o + r + o + r + o;

    b.width = 7;
    b.bitCount = 4;
    b.compression = 2;
    // 0812 is a run of eight pixels whose nibbles alternate 1 and 2; the literal takes five
    // nibbles from 23 23 20, and the final 0000 ends the top row.
    b.pixels = hex("0812"
                   "0000"     // bottom row: 1 2 1 2 1 2 1, the eighth clipped
                   "00020101" // one right, one up: the middle row is skipped, transparent
                   "0005"
                   "232320"
                   "00" // literal 2 3 2 3 2: three bytes, padded
                   "0110"
                   "0000"); // one red; no end marker once every row is done
    // Top row: clear, green, blue, green, blue, green, red; then seven clear; then red and green
    // alternating from the bottom run.
    QTest::newRow("RLE4") << b.build() << 7 << 3 << 4
                          << c + g + o + bl + o + g + o + bl + o + g + o + r + o + c + c + c + c +
                                 c + c + c + r + o + g + o + r + o + g + o + r + o + g + o + r + o;

    // Every pixel covered by runs: no alpha band.
    b.width = 2;
    b.height = 2;
    b.bitCount = 8;
    b.compression = 1;
    b.pixels = hex("0201"
                   "0000"
                   "0202"
                   "0001");
    QTest::newRow("RLE8 without skips") << b.build() << 2 << 2 << 3 << g + g + r + r;
}

void BmpCodecTest::decodesLayouts()
{
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bands);
    QFETCH(QByteArray, expected);

    bmp::Image image;
    std::string error;
    QVERIFY2(bmp::decode(bytes(file), image, error), error.c_str());
    QCOMPARE(image.width, width);
    QCOMPARE(image.height, height);
    QCOMPARE(image.bands, bands);
    // The bytes are compared as hex so that a failure prints readable rows.
    QCOMPARE(toBytes(image.pixels).toHex(), expected.toHex());
}

void BmpCodecTest::roundTrip_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");

    // Row lengths are 3, 15, 18 and 28 bytes, so three of the four cases need row padding.
    QTest::newRow("1x1 RGB") << 1 << 1 << 3;
    QTest::newRow("5x3 RGB, padded rows") << 5 << 3 << 3;
    QTest::newRow("6x2 RGB, padded rows") << 6 << 2 << 3;
    QTest::newRow("7x4 RGBA") << 7 << 4 << 4;
}

void BmpCodecTest::roundTrip()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bands);

    // i*37+11 is cut to a byte, so neighbouring bytes and channels differ and a swapped channel or
    // row shows up.
    std::vector<std::uint8_t> source(std::size_t(width) * height * bands);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::uint8_t(i * 37 + 11);
    if (bands == 4)
        source[3] = 255; // some pixels opaque, others see-through

    // encodeHeader appends after whatever is already there.
    std::vector<std::uint8_t> out{'x', 'y'};
    std::string error;
    QVERIFY2(bmp::encodeHeader(width, height, bands, out, error), error.c_str());
    // Rows are encoded bottom row first, and each must start exactly where encodedRowOffset says.
    for (int y = height - 1; y >= 0; --y) {
        QCOMPARE(out.size() - 2, bmp::encodedRowOffset(width, height, bands, y));
        bmp::encodeRow(source.data() + std::size_t(y) * width * bands, width, bands, out);
    }
    QCOMPARE(out[0], 'x');
    QCOMPARE(out[1], 'y');
    const QByteArray file = toBytes(out).mid(2);

    // Rows are rounded up to four bytes; for example 5 RGB pixels take 15 bytes and are stored in
    // 16.
    const std::size_t stride = (std::size_t(width) * bands + 3) / 4 * 4;
    // RGBA output uses the 108-byte header (room for masks and alpha), RGB the 40-byte one; the
    // 5x3 case totals 54 + 16*3 = 102 bytes.
    const std::size_t headers = bands == 4 ? 14 + 108 : 14 + 40;
    QCOMPARE(std::size_t(file.size()), headers + stride * height);

    bmp::Header header;
    QVERIFY2(bmp::readHeader(bytes(file), header, error), error.c_str());
    QCOMPARE(header.width, width);
    QCOMPARE(header.height, height);
    QVERIFY(!header.topDown);
    QCOMPARE(header.hasAlpha, bands == 4);

    bmp::Image image;
    QVERIFY2(bmp::decode(bytes(file), image, error), error.c_str());
    QCOMPARE(image.bands, bands);
    QCOMPARE(image.pixels, source);

    // A decoder of its own must read the same picture, alpha included.
    const QImage qt = QImage::fromData(file, "BMP");
    QVERIFY(!qt.isNull());
    QCOMPARE(qt.hasAlphaChannel(), bands == 4);
    QCOMPARE(packed(qt, bands).toHex(), toBytes(source).toHex());
}

void BmpCodecTest::encodeRefuses_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");
    QTest::addColumn<bool>("ok");

    // Only positive sizes and three or four bands are accepted.
    QTest::newRow("zero width") << 0 << 1 << 3 << false;
    QTest::newRow("negative height") << 1 << -1 << 3 << false;
    QTest::newRow("two bands") << 1 << 1 << 2 << false;
    // 65536*65536*3 bytes and 32768*32768*4 bytes (exactly 4 GiB) are both beyond a 32-bit size
    // field.
    QTest::newRow("huge") << 65536 << 65536 << 3 << false;
    QTest::newRow("huge RGBA") << 32768 << 32768 << 4 << false;
    // 54 bytes of headers plus one row: the file size field tops out at 4 GiB - 1.
    QTest::newRow("largest that fits") << 1431655746 << 1 << 3 << true;
    QTest::newRow("one pixel more") << 1431655747 << 1 << 3 << false;
}

void BmpCodecTest::encodeRefuses()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bands);
    QFETCH(bool, ok);

    std::vector<std::uint8_t> out;
    std::string error;
    QCOMPARE(bmp::encodeHeader(width, height, bands, out, error), ok);
    // A message is expected on failure and none on success.
    QCOMPARE(error.empty(), ok);
    if (!ok)
        QVERIFY(out.empty());
}

void BmpCodecTest::hostileInput_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    // When true, readHeader succeeds and only decode fails; the error text is then checked only
    // against decode.
    QTest::addColumn<bool>("headerOk"); // the damage lies beyond the headers

    const QString notBmp = "not a BMP picture";
    const QString corrupt = "corrupt BMP header";
    const QString incomplete = "the picture data is incomplete";
    const QString tooLarge = "the picture is too large";
    const QString compression = "unsupported BMP compression";
    const QString outside = "the picture uses a colour outside its palette";
    const QByteArray valid = Bmp{}.build();
    Bmp b;

    QTest::newRow("empty") << QByteArray() << notBmp << false;
    QTest::newRow("PNG signature") << hex("89504e470d0a1a0a") << notBmp << false;
    QTest::newRow("BM only") << QByteArray("BM") << corrupt << false;
    QTest::newRow("header cut") << valid.left(30) << corrupt << false;
    // Dropping two pixel bytes leaves the headers whole.
    QTest::newRow("pixels cut") << valid.left(valid.size() - 2) << incomplete << true;

    b = {};
    // Resizing to 0 drops the whole DIB, so the size read at byte 14 comes from the four zero
    // pixel bytes.
    b.dibSize = 0;
    QTest::newRow("header size zero") << b.build() << corrupt << false;
    b.dibSize = 20;
    QTest::newRow("unknown header size") << b.build() << "unsupported BMP version" << false;

    b = {};
    // Both sizes are accepted as positive, but their product cannot be held.
    b.width = 0x7FFFFFFF;
    b.height = 0x7FFFFFFF;
    QTest::newRow("huge width and height") << b.build() << tooLarge << false;
    b.width = 1;
    // A top-down height whose magnitude does not fit in an int32.
    b.height = INT32_MIN;
    QTest::newRow("height INT32_MIN") << b.build() << tooLarge << false;
    // Plausible dimensions whose pixel data the four supplied bytes cannot cover, so the headers
    // pass and decode fails.
    b.width = 20000;
    b.height = 20000;
    QTest::newRow("large claim, tiny file") << b.build() << incomplete << true;
    b.width = -5;
    b.height = 1;
    QTest::newRow("negative width") << b.build() << corrupt << false;
    b.width = 1;
    b.height = 0;
    QTest::newRow("zero height") << b.build() << corrupt << false;

    b = {};
    b.offset = 1000;
    QTest::newRow("offset beyond file") << b.build() << incomplete << true;
    // 20 points into the 54 bytes of headers.
    b.offset = 20;
    QTest::newRow("offset inside header") << b.build() << corrupt << false;

    b = {};
    b.bitCount = 8;
    b.width = 2;
    b.clrUsed = 2;
    b.palette = hex("00000000"
                    "ffffff00");
    // Width 2 with clrUsed 2: the second index, 02, is past the last entry.
    b.pixels = hex("01020000");
    QTest::newRow("index beyond palette") << b.build() << outside << true;
    // clrUsed still declares two entries, but the default pixel offset is now 54, so the palette
    // has no room.
    b.palette.clear();
    QTest::newRow("no palette") << b.build() << "the BMP colour palette is missing" << true;

    b = {};
    b.bitCount = 8;
    b.compression = 1;
    b.clrUsed = 1;
    b.palette = hex("00000000");
    // A run of one pixel with index 5 against a one-entry palette.
    b.pixels = hex("0105"
                   "0001");
    QTest::newRow("RLE index beyond palette") << b.build() << outside << true;
    // One pixel, then the data ends with neither end of line nor end of picture.
    b.pixels = hex("0100"); // no end marker, row never finished
    QTest::newRow("RLE cut") << b.build() << incomplete << true;
    // A literal of nine pixels with only two bytes after it.
    b.pixels = hex("0009"
                   "0000");
    QTest::newRow("RLE literal past end") << b.build() << incomplete << true;
    // The delta escape has its x step but not its y step.
    b.pixels = hex("0002"
                   "01");
    QTest::newRow("RLE delta cut") << b.build() << incomplete << true;
    // RLE8 declared on a 24-bit picture is refused while reading the header.
    b.bitCount = 24;
    QTest::newRow("RLE8 at 24 bits") << b.build() << corrupt << false;

    b = {};
    b.bitCount = 32;
    b.compression = 3;
    // BI_BITFIELDS with the three masks after the header all zero.
    QTest::newRow("zero masks") << b.build() << corrupt << false;
    b.masks = {0xFF0000, 0xFF00, 0, 0};
    QTest::newRow("zero blue mask") << b.build() << corrupt << false;
    // The green mask 0xFFFF00 shares bits with the red mask 0xFF0000.
    b.masks = {0xFF0000, 0xFFFF00, 0xFF, 0};
    QTest::newRow("overlapping masks") << b.build() << corrupt << false;
    b.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    // The masks occupy bytes 54 to 65, so pixels starting at 54 would overlap them.
    b.offset = 54;
    QTest::newRow("offset inside the masks") << b.build() << corrupt << false;
    b.offset.reset();
    b.bitCount = 16;
    // 0x7C000 has bits above bit 15, which a 16-bit pixel cannot hold.
    b.masks = {0x7C000, 0x3E0, 0x1F, 0};
    QTest::newRow("16-bit mask too wide") << b.build() << corrupt << false;

    b = {};
    b.bitCount = 0;
    // Compression values 4 and 5 are the BMP codes for embedded JPEG and PNG data.
    b.compression = 4;
    QTest::newRow("JPEG inside") << b.build() << compression << false;
    b.compression = 5;
    QTest::newRow("PNG inside") << b.build() << compression << false;
    b.compression = 7;
    QTest::newRow("unknown compression") << b.build() << compression << false;
    b = {};
    b.bitCount = 2;
    QTest::newRow("2 bits") << b.build() << "unsupported BMP bit depth" << false;
}

void BmpCodecTest::hostileInput()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(bool, headerOk);

    bmp::Header header;
    std::string reason;
    QCOMPARE(bmp::readHeader(bytes(file), header, reason), headerOk);
    // When the header is fine, readHeader's reason is not checked; it is cleared before decode.
    if (!headerOk)
        QCOMPARE(QString::fromStdString(reason), error);

    bmp::Image image;
    reason.clear();
    // Decode must fail with the exact same text and leave no partial pixels behind.
    QVERIFY(!bmp::decode(bytes(file), image, reason));
    QCOMPARE(QString::fromStdString(reason), error);
    QVERIFY(image.pixels.empty());
}

void BmpCodecTest::truncatedFilesFail_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("24-bit") << "bmp_24bit.bmp";
    QTest::newRow("8-bit v5 palette") << "bmp_8bit_palette.bmp";
    QTest::newRow("32-bit") << "bmp_32bit.bmp";
}

// Every cut short of the last row must fail with a reason and read nothing out of bounds.
void BmpCodecTest::truncatedFilesFail()
{
    QFETCH(QString, file);

    const QByteArray data = readData(file);
    QVERIFY(!data.isEmpty());
    bmp::Header header;
    std::string error;
    QVERIFY(bmp::readHeader(bytes(data), header, error));
    // Bytes in one stored row, rounded up to 32 bits; for example width 10 at 24 bits gives
    // (240+31)/32*4 = 32.
    const qsizetype lastRow = (qsizetype(header.width) * header.bitCount + 31) / 32 * 4;
    // Every size from an empty file up to one that lacks lastRow+1 bytes is tried.
    for (qsizetype size = 0; size < data.size() - lastRow; ++size) {
        // A copy of exactly that size, so that the sanitizer sees any read beyond it.
        const std::vector<std::uint8_t> cut(data.begin(), data.begin() + size);
        bmp::Image image;
        error.clear();
        // A cut that still decodes means the codec did not notice the missing data.
        if (bmp::decode(cut, image, error))
            QFAIL(qPrintable(QStringLiteral("a cut at %1 bytes decoded").arg(size)));
        QVERIFY(!error.empty());
    }
}

// Generates main, which runs every private slot, with each _data row as a separate case.
QTEST_MAIN(BmpCodecTest)
#include "bmp_codec_test.moc"
