// Runs the built converter on real pictures, as the batch does: one process per file.

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "container_check.h"
#include "test_files.h"

namespace {

// What one converter run left behind: whether it finished in time, its exit code, and everything
// it wrote to standard error, decoded as UTF-8.
struct Outcome
{
    // Stays -1 whenever the process did not exit normally, so a crash or a kill never matches the
    // 0, 1 or 2 the tests expect.
    int exitCode = -1;
    // False when the run outlived its timeout; the process was then killed and reaped before the
    // other fields were read.
    bool finished = false;
    QString stdErr;
};

// Hostile inputs run under an address-space cap so that an attempt to allocate for a
// forged size fails the test instead of the machine. AddressSanitizer reserves far more
// address space than any cap allows, so its builds go without.
struct Limits
{
    // False by default; tests that feed forged sizes or hostile files turn it on.
    bool capMemory = false;
    // Becomes the child's RLIMIT_FSIZE. RLIM_INFINITY leaves file sizes unbounded. A smaller value
    // makes any write past that many bytes fail, and the converter must then report the failure
    // itself.
    rlim_t fileSize = RLIM_INFINITY;
    // How long runConverter waits before it kills the child and reports the run as unfinished.
    // Sixty seconds unless a test shortens it.
    int timeoutMs = 60000;
};

// The converter under test; TROVALINE_TEST_CONVERTER points the tests at another build.
QString converterPath()
{
    // When TROVALINE_TEST_CONVERTER is unset, qEnvironmentVariable returns the second argument,
    // the path compiled in as TROVALINE_CONVERTER.
    return qEnvironmentVariable("TROVALINE_TEST_CONVERTER", QStringLiteral(TROVALINE_CONVERTER));
}

// Starts the converter with exactly these arguments and waits up to timeoutMs. It then gathers the
// exit code and the whole error output. Resource limits are applied inside the child only.
Outcome runConverter(const QStringList &args, Limits limits)
{
    QProcess process;
#ifdef TROVALINE_SANITIZE
    // AddressSanitizer reserves more address space than the cap allows, so sanitizer builds always
    // drop the memory cap. The copy in limits is changed, never the caller's.
    limits.capMemory = false;
#endif
    // Qt runs the modifier in the child after fork and before exec. The limits therefore bind only
    // the converter and never the test process. The lambda captures limits by value because it
    // runs in the forked copy.
    process.setChildProcessModifier([limits] {
        if (limits.capMemory) {
            // 2048UL << 20 is 2048 MiB (2,147,483,648 bytes). It is set as both the soft and the
            // hard limit, so the child cannot raise it again. Any allocation that would push its
            // address space past this fails.
            const rlimit memory{2048UL << 20, 2048UL << 20};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        // Applied on every run. With the default RLIM_INFINITY it sets no bound;
        // reportsTheFileSizeLimit passes 64 KiB to make a large write fail.
        const rlimit size{limits.fileSize, limits.fileSize};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    process.start(converterPath(), args);
    Outcome outcome;
    // waitForFinished returns false when the timeout passes first, which the time-limited tests
    // read as the converter running too long.
    outcome.finished = process.waitForFinished(limits.timeoutMs);
    if (!outcome.finished) {
        // A child still running after the timeout is killed and then waited for, so its exit
        // status and error output are final before they are read.
        process.kill();
        process.waitForFinished();
    }
    // A kill or a crash gives CrashExit, whose exitCode carries no meaning, so it is recorded as
    // -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.stdErr = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Shorthand for the common case: the 60 s timeout, no file size bound, and the memory cap only
// when asked. Limits{capMemory} sets the first member by aggregate initialisation and leaves the
// others at their defaults.
Outcome runConverter(const QStringList &args, bool capMemory = false)
{
    return runConverter(args, Limits{capMemory});
}

// Runs the converter with extra environment variables.
Outcome runConverterWith(const QStringList &args, const QProcessEnvironment &extra)
{
    // Like runConverter but with no resource limits. Instead, extra variables are passed to the
    // child, as needed for the preload test.
    QProcess process;
    // The extra variables are laid over the test's own environment. The child keeps everything it
    // would inherit, and a key present in extra replaces the inherited value.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.start(converterPath(), args);
    Outcome outcome;
    outcome.finished = process.waitForFinished(60000);
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.stdErr = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Builds the only command line the converter accepts, in this fixed order: -resize W% H% -q Q -o
// OUTPUT INPUT. For example, 200, 25, 85 gives "-resize 200% 25% -q 85 -o out in". Any other order
// exits with code 2.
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

// The same percentage both ways at quality 85, the quality most tests use.
QStringList convertArgs(int percent, const QString &output, const QString &input)
{
    return convertArgs(percent, percent, 85, output, input);
}

// Decodes a file whatever its extension. autoTransform decides whether the EXIF orientation is
// applied. Converting to RGB32 drops alpha and the stored pixel format, so the pixel comparisons
// see colour only.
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
    // The sum is kept in a double so that large pictures cannot overflow it. The loops run over
    // a's size only, so b must be at least as large.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Divided by three channels times the pixel count, so identical pictures give 0 and the worst
    // case is 255. For example, two pixels each off by 3 in every channel sum to 18, and 18 / 6
    // gives 3.
    return sum / (3.0 * a.width() * a.height());
}

// Every name in the folder, hidden ones included, without . and .. . Tests compare this with the
// exact expected list, so any leftover temporary file, even a dot-file, fails them.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// True once the process holds a file open in `folder`: its output, named or not.
bool isWritingInto(qint64 pid, const QString &folder)
{
    // Each entry of /proc/<pid>/fd is a symbolic link to whatever that descriptor has open. A file
    // opened without a name in the folder still links to a path under it.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The folder is canonicalised and given a trailing slash. A temporary path reached through a
    // symbolic link still matches, while a sibling folder whose name merely starts the same does
    // not.
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        // symLinkTarget is empty when the descriptor has no path behind it, and an empty string
        // never starts with the prefix.
        if (QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget().startsWith(prefix))
            return true;
    }
    // Also false once the process has gone, because its /proc folder then lists nothing.
    return false;
}

// The colour components a JPEG's frame header declares (4 for CMYK), or 0 when none is found.
int jpegComponents(const QByteArray &jpeg)
{
    // Walks the marker segments from just after the start-of-image marker at offset 2. It returns
    // 0 at the first byte that is not 0xFF. The condition i + 9 < size keeps the read at jpeg[i +
    // 9] inside the array.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF)
            return 0;
        const uchar marker = uchar(jpeg[i + 1]);
        // Start-of-frame markers run from C0 to CF, apart from C4, C8 and CC. The component count
        // is 9 bytes after the 0xFF: 2 for the marker, 2 for the length, 1 for the precision, 2
        // for the height and 2 for the width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return uchar(jpeg[i + 9]);
        // Steps over the marker and its big-endian segment length. The length counts its own two
        // bytes but not the marker, so a length of 0x0011 moves i on by 19.
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    return 0;
}

// The error output must be exactly one line: it ends in a newline and holds no other. A message
// with a line break inside it, or two messages, fails.
void verifyOneLine(const QString &stdErr)
{
    QVERIFY2(stdErr.endsWith(QLatin1Char('\n')), qPrintable(stdErr));
    QCOMPARE(stdErr.count(QLatin1Char('\n')), 1);
}

// ---- Hand-made pictures: a few bytes that declare whatever a hostile case needs.

void putBe16(QByteArray &a, quint32 v)
{
    // Writes the low 16 bits of v, high byte first. Higher bits are lost in the char casts, so
    // 0x12345 writes 0x23 then 0x45.
    a.append(char(v >> 8)).append(char(v));
}

void putBe32(QByteArray &a, quint32 v)
{
    // High half first, so 0x01020304 becomes the bytes 01 02 03 04.
    putBe16(a, v >> 16);
    putBe16(a, v & 0xFFFF);
}

void putLe16(QByteArray &a, quint32 v)
{
    // Low byte first, so 0x0102 becomes 02 01.
    a.append(char(v)).append(char(v >> 8));
}

void putLe32(QByteArray &a, quint32 v)
{
    // The low half goes first, each half itself low byte first: 0x01020304 becomes 04 03 02 01.
    putLe16(a, v & 0xFFFF);
    putLe16(a, v >> 16);
}

quint32 crcOf(const QByteArray &bytes)
{
    // zlib's CRC-32 of the bytes, starting from 0, which is the checksum PNG chunks carry. The
    // size is narrowed to uInt, so the data must stay under 4 GiB.
    return quint32(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// Lays out one PNG chunk: a 4-byte big-endian length, the type, the data, then a CRC-32 over type
// and data. A declared value of 0 or more is written as the length in place of the real one, so a
// chunk can claim far more data than follows. The CRC always covers only the bytes actually
// present.
QByteArray pngChunk(const char *type, const QByteArray &data, qint64 declared = -1)
{
    QByteArray chunk;
    putBe32(chunk, quint32(declared >= 0 ? declared : data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    putBe32(chunk, crcOf(body));
    return chunk;
}

// A PNG of the given rows (each with its filter byte), compressed whole.
QByteArray pngFile(quint32 width, quint32 height, int depth, int colourType, const QByteArray &rows)
{
    QByteArray header;
    putBe32(header, width);
    putBe32(header, height);
    // After the width and height come IHDR's five one-byte fields: bit depth, colour type, then
    // zeros for the compression, filter and interlace methods.
    header.append(char(depth)).append(char(colourType)).append(3, '\0');
    // qCompress puts the uncompressed length in front of its zlib stream as 4 big-endian bytes.
    // mid(4) drops them, so IDAT holds a bare zlib stream.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(rows).mid(4)) + pngChunk("IEND", {});
}

// A GIF whose frames each hold one pixel of LZW data: enough for a 1 x 1 frame, nothing
// for a larger one.
QByteArray gifFile(int width, int height, int frames, int frameWidth = 1, int frameHeight = 1)
{
    QByteArray gif("GIF89a");
    // The logical screen width and height follow the six-byte signature, little-endian.
    putLe16(gif, quint32(width));
    putLe16(gif, quint32(height));
    gif.append("\x80\0\0", 3).append("\0\0\0\xff\xff\xff", 6);
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);
    // Each frame gets an 8-byte Graphic Control Extension and then an image descriptor (0x2C) at
    // position 0, 0 of frameWidth by frameHeight. gifWithDelays depends on the extension being
    // exactly the 8 bytes before each 0x2C.
    for (int i = 0; i < frames; ++i) {
        gif.append("\x21\xf9\x04\x04\x0a\0\0\0", 8).append('\x2c');
        putLe16(gif, 0);
        putLe16(gif, 0);
        putLe16(gif, quint32(frameWidth));
        putLe16(gif, quint32(frameHeight));
        gif.append('\0').append("\x02\x02\x4c\x01\0", 5); // clear, pixel 1, end
    }
    // 0x3B, the GIF trailer, ends the file.
    return gif.append('\x3b');
}

// Writes a JPEG segment: 0xFF, the marker, then a big-endian length counting its own two bytes
// plus the data. Ten bytes of data give a length of 12.
QByteArray jpegSegment(uchar marker, const QByteArray &data)
{
    QByteArray segment;
    segment.append('\xff').append(char(marker));
    putBe16(segment, quint32(data.size() + 2));
    return segment + data;
}

// A progressive 4:2:0 JPEG with `scans` scans of a few bytes each: a valid structure that
// holds next to no picture data.
QByteArray progressiveJpeg(int width, int height, int scans)
{
    // Frame header: a precision of 8 bits, then the height before the width, as JPEG orders them.
    QByteArray frame("\x08");
    putBe16(frame, quint32(height));
    putBe16(frame, quint32(width));
    frame.append("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10);
    // One one-bit code in each Huffman table.
    const QByteArray table = QByteArray(1, '\x01') + QByteArray(15, '\0') + QByteArray(1, '\0');
    QByteArray jpeg("\xff\xd8");
    // One quantisation table whose 64 entries are all 1.
    jpeg += jpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    // 0xC2 is the progressive start-of-frame marker, so the file is read as a progressive JPEG.
    jpeg += jpegSegment(0xC2, frame);
    // Two Huffman tables sharing the layout above, one with class byte 0x00 and one with 0x10.
    jpeg += jpegSegment(0xC4, QByteArray(1, '\x00') + table);
    jpeg += jpegSegment(0xC4, QByteArray(1, '\x10') + table);
    // The first scan's header, followed by eight zero bytes of coded data.
    jpeg += jpegSegment(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10));
    jpeg += QByteArray(8, '\0');
    // Each scan after the first names one component, 1 + i % 3: i = 1 gives 2 and i = 3 gives 1.
    // It covers a single coefficient, 1 + (i / 3) % 63, as both start and end of its band. So
    // progressiveJpeg(16, 16, 101) holds exactly 101 start-of-scan segments.
    for (int i = 1; i < scans; ++i) {
        const char band = char(1 + i % 3);
        const char coefficient = char(1 + (i / 3) % 63);
        jpeg += jpegSegment(0xDA,
                            QByteArray("\x01", 1) + band + '\0' + coefficient + coefficient + '\0');
        jpeg += QByteArray(4, '\0');
    }
    // The end-of-image marker closes the file.
    return jpeg + "\xff\xd9";
}

// A real JPEG whose frame header is made to declare another size.
QByteArray withJpegSize(QByteArray jpeg, int width, int height)
{
    // Walks the segments as jpegComponents does, without checking each 0xFF, until a baseline (C0)
    // or progressive (C2) frame header.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            QByteArray size;
            putBe16(size, quint32(height));
            putBe16(size, quint32(width));
            // The height and width sit 5 bytes after the marker's 0xFF, height first. Only those 4
            // bytes change; the real picture data behind them is untouched.
            jpeg.replace(i + 5, 4, size);
            return jpeg;
        }
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    // An empty array when neither frame marker is found.
    return {};
}

// A bottom-up 8-bit run-length bitmap: its headers around a two-colour palette and the runs.
QByteArray rle8Bmp(int width, int height, const QByteArray &palette, const QByteArray &runs)
{
    // The pixel data starts after the 14-byte file header, the 40-byte info header and the
    // palette. The palette goes in as given, 4 bytes a colour.
    const quint32 offset = 14 + 40 + quint32(palette.size());
    QByteArray bmp("BM");
    // The file size field: the header bytes up to the pixel data, plus the run bytes.
    putLe32(bmp, offset + quint32(runs.size()));
    putLe32(bmp, 0);
    putLe32(bmp, offset);
    // Info header size 40, then width and height. A positive height makes the bitmap bottom-up, so
    // the first run fills the bottom row.
    for (quint32 v : {40u, quint32(width), quint32(height)}) {
        putLe32(bmp, v);
    }
    // One plane and 8 bits a pixel.
    putLe16(bmp, 1);
    putLe16(bmp, 8);
    // Compression 1 (8-bit run-length), the run data's size, the resolution fields as written, and
    // two palette colours used.
    for (quint32 v : {1u, quint32(runs.size()), 2835u, 2835u, 2u, 0u}) {
        putLe32(bmp, v);
    }
    return bmp + palette + runs;
}

// An 8-bit run-length bitmap of any declared size whose runs only jump down the rows.
QByteArray rleBmp(int width, int height)
{
    QByteArray runs;
    // Each four-byte command 0, 2, 0, n is a delta that moves down n rows and draws nothing.
    // Because n is one byte, tall bitmaps need several: 20000 rows take 78 commands of 255 and one
    // of 110.
    for (int rows = height; rows > 0; rows -= 255) {
        runs.append("\0\x02\0", 3).append(char(std::min(rows, 255)));
    }
    // The two bytes 0, 1 end the bitmap.
    runs.append("\0\x01", 2);
    // Eight zero bytes make a palette of two black entries.
    return rle8Bmp(width, height, QByteArray(8, '\0'), runs);
}

// A 4 x 2 run-length bitmap (8-bit, palette of red and blue). Shown top row first:
// skipped, skipped, blue, blue (a jump right, then a run); red, red, skipped, skipped (a run,
// then the end of the line).
QByteArray rleBmpWithSkips()
{
    const QByteArray runs("\x02\x00\x00\x00\x00\x02\x02\x00\x02\x01\x00\x01", 12);
    const QByteArray palette("\x00\x00\xff\x00\xff\x00\x00\x00", 8); // BGRx: red, blue
    return rle8Bmp(4, 2, palette, runs);
}

// A 4 x 4 grey PNG with alpha: the left half clear, the right half opaque mid grey.
QByteArray greyAlphaPng()
{
    QByteArray rows;
    for (int y = 0; y < 4; ++y) {
        rows += QByteArray("\0\0\0\0\0\x80\xff\x80\xff", 9);
    }
    // Colour type 4 is grey with alpha at 8 bits, so each row is a filter byte followed by four
    // two-byte pixels.
    return pngFile(4, 4, 8, 4, rows);
}

// A progressive JPEG cut after its first scans and closed with an end marker, as cut
// downloads are often "repaired".
QByteArray progressionCutShort(const QByteArray &jpeg, int scans)
{
    // Finds the (scans + 1)th start-of-scan marker, each search starting one past the last hit,
    // and cuts just before it. With scans = 4, four scans are kept and the fifth onward dropped.
    // An empty array when the file has no more start-of-scan markers than scans.
    qsizetype at = 0;
    for (int i = 0; i <= scans; ++i) {
        at = jpeg.indexOf("\xff\xda", at + 1);
        if (at < 0)
            return {};
    }
    // The end-of-image marker is added, so the file looks complete while its progression stops
    // early.
    return jpeg.left(at) + "\xff\xd9";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written. QFile closes when it goes out of
    // scope.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// ---- Damage done to real pictures

// Where the LZW codes of a GIF's first frame start, or -1.
qsizetype gifFirstCodes(const QByteArray &gif)
{
    // The header and the logical screen descriptor take 13 bytes. Bit 7 of the packed byte at 10
    // means a global colour table follows, 3 << (n + 1) bytes long for size field n, so n = 7
    // gives 768.
    qsizetype i = 13;
    if (uchar(gif[10]) & 0x80)
        i += 3 << ((uchar(gif[10]) & 7) + 1);
    while (i < gif.size()) {
        const uchar block = uchar(gif[i]);
        // An image descriptor is 10 bytes with its packed flags at offset 9. It may have its own
        // local colour table, sized the same way.
        if (block == 0x2C) {
            const uchar flags = uchar(gif[i + 9]);
            i += 10;
            if (flags & 0x80)
                i += 3 << ((flags & 7) + 1);
            return i + 2; // past the code size and the first sub-block's length
        }
        // Any byte before the first frame that is neither a frame nor an extension means no codes
        // are found.
        if (block != 0x21)
            return -1;
        // Skips the extension's introducer and label, then its sub-blocks, each led by its length,
        // up to the zero-length terminator that ++i steps over.
        i += 2;
        while (i < gif.size() && gif[i] != 0)
            i += 1 + uchar(gif[i]);
        ++i;
    }
    return -1;
}

// A JPEG's quantisation tables (in the file's zigzag order) and its components' sampling
// factors (horizontal * 16 + vertical), from its segments.
struct JpegTables
{
    QList<QList<int>> tables; // by table number
    // One entry per component, in frame header order. For example, 0x22 is 2 x 2 and 0x11 is 1 x
    // 1.
    QList<int> sampling;
};

// Walks the header segments up to the first start of scan. It keeps each quantisation table, a
// later table of the same number replacing an earlier one, and the sampling factors from a C0, C1
// or C2 frame header.
JpegTables jpegTables(const QByteArray &jpeg)
{
    JpegTables found;
    // Four slots, one for each table number the low two bits can name; tables the file never
    // defines stay empty.
    found.tables.resize(4);
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]);
        if (marker == 0xDA)
            break;
        // The segment's body after the marker and length. The length counts its own two bytes,
        // hence length - 2.
        const QByteArray body = jpeg.mid(i + 4, length - 2);
        if (marker == 0xDB) {
            // One quantisation segment can hold several tables, each a byte of precision and
            // number followed by 64 entries. The loop runs until the body is used up.
            for (qsizetype at = 0; at < body.size();) {
                // A nonzero upper nibble means 16-bit entries, each read as two big-endian bytes.
                const bool wide = uchar(body[at]) >> 4;
                QList<int> &table = found.tables[uchar(body[at]) & 3];
                table.clear();
                ++at;
                for (int k = 0; k < 64; ++k, at += wide ? 2 : 1)
                    table.append(wide ? uchar(body[at]) << 8 | uchar(body[at + 1])
                                      : uchar(body[at]));
            }
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // body[5] is the frame's component count after the precision, height and width. Each
            // component then takes 3 bytes, and the middle one, its sampling byte, is kept.
            for (int c = 0; c < uchar(body[5]); ++c)
                found.sampling.append(uchar(body[6 + 3 * c + 1]));
        }
        // Moves to the next marker: 2 bytes for the marker plus the length.
        i += 2 + length;
    }
    return found;
}

// The IJG tables of the JPEG standard (Annex K), in zigzag order, scaled by quality as libjpeg
// does, limited to 255 for baseline.
QList<int> standardTable(bool chroma, int quality)
{
    static const int luma[64] = {16,  11, 12, 14,  12,  10,  16,  14,  13, 14,  18,  17,  16,
                                 19,  24, 40, 26,  24,  22,  22,  24,  49, 35,  37,  29,  40,
                                 58,  51, 61, 60,  57,  51,  56,  55,  64, 72,  92,  78,  64,
                                 68,  87, 69, 55,  56,  80,  109, 81,  87, 95,  98,  103, 104,
                                 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    static const int colour[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // Quality below 50 scales by 5000 / Q per cent, otherwise by 200 - 2Q. At Q 85 the scale is
    // 30, so the first luma entry 16 becomes (16 * 30 + 50) / 100 = 5. At Q 5 it is 1000, giving
    // 160. Q 100 gives 0, and every entry is clamped up to 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    QList<int> table;
    for (const int value : chroma ? colour : luma)
        table.append(std::clamp((value * scale + 50) / 100, 1, 255));
    return table;
}

// A GIF's blocks in order: where each starts, and for a frame the delay of the Graphic
// Control Extension before it (-1 without one).
struct GifBlock
{
    // Byte offset of the block's first byte (0x21, 0x2C or 0x3B) in the file.
    qsizetype offset;
    uchar kind; // 0x21 extension, 0x2C frame, 0x3B end
    // Meaningful for frames only. It is -1 when no Graphic Control Extension came since the
    // previous frame.
    int delay;
};

// Lists the blocks after the header and global colour table, as gifFirstCodes walks them, until
// the trailer or any byte that starts no known block. That last block is listed too, so its offset
// shows where reading stopped.
QList<GifBlock> gifBlocks(const QByteArray &gif)
{
    QList<GifBlock> blocks;
    qsizetype i = 13;
    if (uchar(gif[10]) & 0x80)
        i += 3 << ((uchar(gif[10]) & 7) + 1);
    int delay = -1;
    // Sub-blocks each start with their length. A zero length ends the run, and the ++i steps over
    // it.
    const auto skipSubBlocks = [&] {
        while (i < gif.size() && gif[i] != 0)
            i += 1 + uchar(gif[i]);
        ++i;
    };
    while (i < gif.size()) {
        const uchar kind = uchar(gif[i]);
        blocks.append({i, kind, -1});
        if (kind == 0x21) {
            // In a Graphic Control Extension the delay, in hundredths of a second, is
            // little-endian at 4 and 5 bytes past the introducer: introducer, label, block size,
            // flags, then delay.
            if (uchar(gif[i + 1]) == 0xF9)
                delay = uchar(gif[i + 4]) | uchar(gif[i + 5]) << 8;
            i += 2;
            skipSubBlocks();
        } else if (kind == 0x2C) {
            // The pending delay goes to this frame and is cleared. A later frame without its own
            // extension therefore gets -1, not a stale value.
            blocks.last().delay = delay;
            delay = -1;
            const uchar flags = uchar(gif[i + 9]);
            i += 10;
            if (flags & 0x80)
                i += 3 << ((flags & 7) + 1);
            ++i; // the code size
            skipSubBlocks();
        } else {
            break;
        }
    }
    return blocks;
}

// 8 x 8 frames of one pixel each, with these delays (-1: no Graphic Control Extension).
QByteArray gifWithDelays(const QList<int> &delays)
{
    // All the offsets come from the untouched gifFile output, in which an 8-byte extension sits
    // right before each frame.
    QByteArray gif = gifFile(8, 8, int(delays.size()));
    const QList<GifBlock> blocks = gifBlocks(gif);
    // From the last frame back, so that the offsets before stay right.
    int frame = int(delays.size());
    for (auto block = blocks.crbegin(); block != blocks.crend(); ++block) {
        if (block->kind != 0x2C)
            continue;
        // frame counts down from the number of delays, so the last frame block takes the last
        // delay.
        const int delay = delays[--frame];
        // Each gifFile extension is exactly 8 bytes and directly precedes its frame's 0x2C.
        const qsizetype extension = block->offset - 8;
        if (delay < 0) {
            // Removing the whole extension leaves the frame without one, which frameDelays reads
            // back as -1.
            gif.remove(extension, 8);
        } else {
            // The delay's low byte goes first, at 4 and 5 within the extension: 250 writes 0xFA,
            // then 0x00.
            gif[extension + 4] = char(delay & 0xFF);
            gif[extension + 5] = char(delay >> 8);
        }
    }
    return gif;
}

// Each frame's delay from its own Graphic Control Extension in file order, -1 where there is none.
// Frames after an unknown block are not reached.
QList<int> frameDelays(const QByteArray &gif)
{
    QList<int> delays;
    for (const GifBlock &block : gifBlocks(gif)) {
        if (block.kind == 0x2C)
            delays.append(block.delay);
    }
    return delays;
}

// Damages the compressed picture data in a way every reader can notice: PNG with its
// checksum made right again, so that only the zlib stream is wrong; GIF with codes that
// are not in the table yet; JPEG with its end marker amid the data.
QByteArray corrupted(QByteArray bytes, const QString &name)
{
    // PNG: reads the first IDAT's big-endian length from the 4 bytes in front of its type.
    if (name.endsWith(QLatin1String(".png"))) {
        const qsizetype type = bytes.indexOf("IDAT");
        const quint32 length = quint32(uchar(bytes[type - 4])) << 24 |
                               quint32(uchar(bytes[type - 3])) << 16 |
                               quint32(uchar(bytes[type - 2])) << 8 | uchar(bytes[type - 1]);
        // XORs the byte in the middle of the chunk's data with 0x55. The data starts at type + 4.
        bytes[type + 4 + length / 2] = char(bytes[type + 4 + length / 2] ^ 0x55);
        QByteArray crc;
        // Recomputes the CRC over the type and the changed data and writes it after the data. The
        // checksum then passes, and only the zlib stream is wrong.
        putBe32(crc, crcOf(bytes.mid(type, 4 + length)));
        bytes.replace(type + 4 + length, 4, crc);
    } else if (name.endsWith(QLatin1String(".gif"))) {
        // GIF: the first two bytes of the first frame's LZW data become 0xFF.
        const qsizetype codes = gifFirstCodes(bytes);
        bytes[codes] = '\xff';
        bytes[codes + 1] = '\xff';
    } else {
        // Every other name takes this branch: JPEG, WebP, TIFF and AVIF alike. The two bytes at
        // the file's middle become FF D9, the JPEG end-of-image marker.
        bytes[bytes.size() / 2] = '\xff';
        bytes[bytes.size() / 2 + 1] = '\xd9';
    }
    return bytes;
}

void putLe24(QByteArray &a, quint32 v)
{
    // Three bytes, low first, the width WebP uses for canvas sizes and frame fields.
    putLe16(a, v & 0xFFFF);
    a.append(char(v >> 16));
}

// A WebP chunk: its type, length and data, padded to an even length.
QByteArray riffChunk(const char *type, const QByteArray &data)
{
    // The length field holds the unpadded size. A pad byte after odd data keeps the next chunk on
    // an even offset, as RIFF requires.
    QByteArray chunk(type, 4);
    putLe32(chunk, quint32(data.size()));
    chunk += data;
    if (data.size() % 2 != 0)
        chunk += '\0';
    return chunk;
}

QByteArray riffWebp(const QByteArray &chunks)
{
    QByteArray file("RIFF");
    // The RIFF size counts the "WEBP" tag and the chunks, not its own first 8 bytes.
    putLe32(file, quint32(4 + chunks.size()));
    return file + "WEBP" + chunks;
}

// The first bytes of a lossy key frame declaring its size; no decoder gets further.
QByteArray vp8Header(int width, int height)
{
    QByteArray frame("\x10\x02\x00\x9d\x01\x2a", 6);
    // The frame's width and height follow as 16-bit little-endian fields; eight zero bytes end the
    // chunk.
    putLe16(frame, quint32(width));
    putLe16(frame, quint32(height));
    return riffChunk("VP8 ", frame + QByteArray(8, '\0'));
}

QByteArray vp8x(int flags, int width, int height)
{
    QByteArray data;
    // The flags byte, then three reserved zero bytes.
    data += char(flags);
    data += QByteArray(3, '\0');
    // The canvas width and height are stored minus one, so 1 x 1 writes zeros and 16383 writes
    // 16382.
    putLe24(data, quint32(width - 1));
    putLe24(data, quint32(height - 1));
    return riffChunk("VP8X", data);
}

// A WebP still of the declared size, or an animation of `frames` frames of 1 x 1.
QByteArray webpFile(int width, int height, int frames = 0)
{
    // A still is the extended header and one VP8 chunk of the same size.
    if (frames == 0)
        return riffWebp(vp8x(0, width, height) + vp8Header(width, height));
    // Flag 0x02 marks an animation in the extended header, and an ANIM chunk of six zero bytes
    // follows.
    QByteArray chunks = vp8x(0x02, width, height) + riffChunk("ANIM", QByteArray(6, '\0'));
    for (int i = 0; i < frames; ++i) {
        // Each ANMF frame header holds the x and y offsets, the width and height minus one, and a
        // duration of 100, each in 3 bytes, then one flags byte: 16 bytes before the frame's VP8
        // chunk.
        QByteArray frame;
        putLe24(frame, 0);
        putLe24(frame, 0);
        putLe24(frame, 0); // 1 x 1
        putLe24(frame, 0);
        putLe24(frame, 100);
        frame += '\0';
        chunks += riffChunk("ANMF", frame + vp8Header(1, 1));
    }
    return riffWebp(chunks);
}

// A little-endian TIFF of `pages` pages of width x height, grey, each with one strip of a
// byte; `loop` points the last page back at the first.
QByteArray tiffFile(quint32 width, quint32 height, int pages, bool loop = false)
{
    // "II" and 42 mark a little-endian TIFF, whose first directory is at offset 8, right after the
    // header.
    QByteArray file("II*\0", 4);
    putLe32(file, 8);
    const int entries = 6;
    // A directory is a 2-byte entry count, 12 bytes per entry, and a 4-byte offset of the next
    // one: 2 + 72 + 4 = 78 bytes.
    const int ifdSize = 2 + entries * 12 + 4;
    for (int page = 0; page < pages; ++page) {
        const quint32 here = quint32(file.size());
        // The page's one-byte strip sits directly after its directory.
        const quint32 strip = here + ifdSize;
        putLe16(file, entries);
        const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
            putLe16(file, tag);
            putLe16(file, type);
            putLe32(file, 1);
            putLe32(file, value);
        };
        // Width and height, 8 bits a sample, photometric value 1, and one strip of one byte at
        // strip. Type 4 is a 32-bit LONG and 3 a 16-bit SHORT, each holding one value.
        entry(256, 4, width);
        entry(257, 4, height);
        entry(258, 3, 8);
        entry(262, 3, 1);
        entry(273, 4, strip);
        entry(279, 4, 1);
        // The next directory starts after this page's strip and pad (strip + 2). With loop, the
        // last page points back at 8; otherwise 0 ends the chain.
        putLe32(file, page + 1 < pages ? strip + 2 : loop ? 8 : 0);
        file += QByteArray(2, '\0'); // the strip, and a pad to an even offset
    }
    return file;
}

// A TIFF of 1 x 1 pages that all name one array of `strips` strips, each of 0 bytes at 0.
QByteArray tiffSharingStrips(int strips, int pages)
{
    QByteArray file("II*\0", 4);
    // The first directory follows the strips array, which starts at 8 and takes 4 zero bytes a
    // strip.
    putLe32(file, quint32(8 + 4 * strips));
    file += QByteArray(4 * strips, '\0');
    for (int page = 0; page < pages; ++page) {
        // Each directory is 2 + 4 * 12 + 4 = 54 bytes, so the next one starts right after it; the
        // last page's next offset is 0.
        const quint32 next = page + 1 < pages ? quint32(file.size() + 2 + 4 * 12 + 4) : 0;
        putLe16(file, 4);
        const auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
            putLe16(file, tag);
            putLe16(file, type);
            putLe32(file, count);
            putLe32(file, value);
        };
        entry(256, 3, 1, 1);
        entry(257, 3, 1, 1);
        // Strip offsets and byte counts both name the same array of `strips` LONGs at 8, on every
        // page, so each strip reads as 0 bytes at offset 0.
        entry(273, 4, quint32(strips), 8);
        entry(279, 4, quint32(strips), 8);
        putLe32(file, next);
    }
    return file;
}

// A TIFF of two 1 x 1 pages whose directories overlap: the second starts inside the first
// field of the first, whose value's upper half is its count of fields.
QByteArray tiffOverlappingPages()
{
    QByteArray file("II*\0", 4);
    putLe32(file, 8);
    putLe16(file, 5);
    const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        putLe16(file, tag);
        putLe16(file, type);
        putLe32(file, 1);
        putLe32(file, value);
    };
    entry(256, 3, 1 | 5u << 16); // the second directory's count at 20
    entry(257, 3, 1);
    // The strip byte lands at 86: 8 of header, 2 of count, six 12-byte entries and 4 trailing
    // bytes. The sixth entry doubles as the next offset of the five-entry directory.
    entry(273, 4, 86);
    entry(279, 4, 1);
    entry(256, 3, 1);
    entry(20, 0, 0); // the first directory's next (20) in its tag and type
    putLe32(file, 0);
    file += '\0'; // the strip
    return file;
}

QByteArray isoBox(const char *type, const QByteArray &body)
{
    QByteArray box;
    // A box's size counts its own 8-byte header, so a 4-byte body gives a size of 12.
    putBe32(box, quint32(8 + body.size()));
    return box + QByteArray(type, 4) + body;
}

QByteArray isoFullBox(const char *type, const QByteArray &body)
{
    // Four zero bytes for version 0 and no flags, before the body.
    return isoBox(type, QByteArray(4, '\0') + body);
}

// The boxes of an AVIF that describe one AV1 picture of width x height; its data is left out.
QByteArray avifFile(quint32 width, quint32 height)
{
    QByteArray pitm;
    // pitm names item 1 as the primary picture.
    putBe16(pitm, 1);
    QByteArray infe;
    // The item info entry: item 1, protection index 0, item type av01, and an empty name closed by
    // its zero byte.
    putBe16(infe, 1);
    putBe16(infe, 0);
    infe += "av01";
    infe += '\0';
    QByteArray infeBox = isoBox("infe", QByteArray("\x02\0\0\0", 4) + infe);
    QByteArray iinf;
    // iinf's entry count, one, which the infe box follows.
    putBe16(iinf, 1);
    QByteArray ispe;
    // ispe holds the width, then the height, as 32-bit big-endian values.
    putBe32(ispe, width);
    putBe32(ispe, height);
    QByteArray ipma;
    putBe32(ipma, 1); // entries
    putBe16(ipma, 1); // item
    ipma += '\1';
    ipma += '\x81'; // essential, property 1
    // ipco's properties are numbered from 1, so the ipma entry's property 1 is this ispe.
    const QByteArray iprp =
        isoBox("iprp", isoBox("ipco", isoFullBox("ispe", ispe)) + isoFullBox("ipma", ipma));
    const QByteArray meta =
        isoFullBox("meta", isoFullBox("pitm", pitm) + isoFullBox("iinf", iinf + infeBox) + iprp);
    // The ftyp brands are avif and mif1. No media data box follows, so the file declares a picture
    // whose coded data is absent.
    return isoBox("ftyp", QByteArray("avif\0\0\0\0mif1avif", 16)) + meta;
}

// An AVIF or HEIC whose size property says width x height.
QByteArray withIspe(QByteArray bytes, quint32 width, quint32 height)
{
    // Finds the first "ispe" and steps past its type and 4 version-and-flags bytes to the width.
    const qsizetype at = bytes.indexOf("ispe") + 8;
    QByteArray size;
    putBe32(size, width);
    putBe32(size, height);
    // Width and height are overwritten in place, 4 big-endian bytes each; nothing else in the file
    // changes.
    return bytes.replace(at, 8, size);
}

// A small tmpfs, unmounted again when done.
class SmallDisk
{
public:
    // Mounts a 64 KiB tmpfs over path, which needs privileges the test may lack. On failure, the
    // reason is kept for the skip message.
    explicit SmallDisk(const QString &path)
        : m_path(path.toLocal8Bit())
    {
        // mount returns 0 only when the tmpfs is in place; m_mounted records it so the destructor
        // unmounts only what this object mounted.
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, "size=64k") == 0;
        // strerror is read at once, before any other call can change errno.
        m_error = m_mounted ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        // MNT_DETACH unmounts lazily, so the folder is let go even if something still holds a file
        // open in it.
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    // Not copyable: a copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

// The QtTest suite. Each private slot is one test, and each slot ending in _data adds the rows its
// namesake runs once each.
class ConverterTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTheAskedSizeAndFormat_data();
    void writesTheAskedSizeAndFormat();
    void keepsThePictureInPlace_data();
    void keepsThePictureInPlace();
    void keepsEveryFrameOfAnAnimation_data();
    void keepsEveryFrameOfAnAnimation();
    void keepsWhatEachFormatHolds_data();
    void keepsWhatEachFormatHolds();
    void readsHeicWhereTheBuildCan();
    void writesJpegsWithStandardTables_data();
    void writesJpegsWithStandardTables();
    void keepsThePngsKind_data();
    void keepsThePngsKind();
    void writesAllGreyPicturesAsGrey_data();
    void writesAllGreyPicturesAsGrey();
    void keepsWhatTransparentPixelsShow();
    void keepsEachFramesDelay_data();
    void keepsEachFramesDelay();
    void neverDropsTheFramesAfterDamage_data();
    void neverDropsTheFramesAfterDamage();
    void showsEveryOrientationUpright_data();
    void showsEveryOrientationUpright();
    void keepsCmykColours();
    void keepsProfileAndExif_data();
    void keepsProfileAndExif();
    void handlesAwkwardFileNames_data();
    void handlesAwkwardFileNames();
    void refusesHostileInputCleanly_data();
    void refusesHostileInputCleanly();
    void refusesDamagedPictures_data();
    void refusesDamagedPictures();
    void staysWithinItsLimits_data();
    void staysWithinItsLimits();
    void flattensTransparencyOntoWhite_data();
    void flattensTransparencyOntoWhite();
    void reportsAFullDisk_data();
    void reportsAFullDisk();
    void reportsTheFileSizeLimit();
    void keepsTheReportOnOneLine();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void refusesAnythingButItsCommandLine_data();
    void refusesAnythingButItsCommandLine();
    void convertsWhatOtherReadersShow_data();
    void convertsWhatOtherReadersShow();
    void keepsTransparentAreas_data();
    void keepsTransparentAreas();
    void refusesWithATrueReason_data();
    void refusesWithATrueReason();
    void namesWhatItDoesNotRead_data();
    void namesWhatItDoesNotRead();
    void namesTheFileAsTheSystemDoes_data();
    void namesTheFileAsTheSystemDoes();
    void folderSyncFailureIsNoFailure();
    void neverOverwritesItsInput();
    void failureLeavesAnExistingOutputAlone();
    void interruptionLeavesNoPartialFile_data();
    void interruptionLeavesNoPartialFile();
    void killAtAnyMomentLeavesOnlyEarlierFiles();
    void inputCutShortWhileReadIsReported();
};

// Each row gives an input, width and height percentages, an output name, and the size and format
// expected back. The expected sizes follow (side * percent + 50) / 100, at least 1: 512 at 33 %
// gives 169, 103 at 50 % gives 52, and 16 at 1 % gives 0, raised to 1.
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
    QTest::newRow("32-bit bmp, masks after a 40-byte header")
        << "bmp_32bit_bitfields_info_header.bmp" << 400 << 400 << "out.png" << QSize(64, 48)
        << QByteArray("png");
    QTest::newRow("32-bit bmp, zero alpha") << "bmp_32bit_zero_alpha.bmp" << 400 << 400 << "out.png"
                                            << QSize(64, 48) << QByteArray("png");
    // The reader below ignores the orientation tag, so this size is what the output file itself
    // stores.
    QTest::newRow("sideways camera photo") << "photo_camera_orientation6.jpg" << 50 << 50
                                           << "out.jpg" << QSize(214, 320) << QByteArray("jpeg");
    // The output's format follows its name. The reader decides by content, so a JPEG written under
    // .png would fail the format check.
    QTest::newRow("format by content, not by name")
        << photo << 50 << 50 << "out.png" << QSize(256, 256) << QByteArray("png");
    // Output extensions match regardless of case, and .jpe and .jfif count as JPEG.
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

    // A fresh folder for each row, so the entry check below sees only what this run left.
    QTemporaryDir out;
    const QString output = out.filePath(outputName);
    const Outcome outcome =
        runConverter(convertArgs(widthPercent, heightPercent, 85, output, dataFile(input)));
    // On failure, the converter's own error line becomes the test message.
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    // A successful run writes nothing at all to standard error.
    QVERIFY(outcome.stdErr.isEmpty());

    QImageReader reader(output);
    reader.setDecideFormatFromContent(true);
    // With the orientation not applied, the size compared is the stored one.
    reader.setAutoTransform(false);
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), size);
    // The header alone is not enough: the whole picture must decode.
    QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    // Exactly the output is left, so a leftover temporary file fails the row.
    QCOMPARE(entriesOf(out.path()), QStringList{outputName});
    // The output must be readable by other users.
    QCOMPARE(QFileInfo(output).permissions() & QFile::ReadOther, QFile::ReadOther);
}

// Pictures that are mirror images of themselves across both middles: a one-pixel cross and
// a checkerboard, of odd sizes. With the centre convention their results are too, at any
// scale; sampling half a pixel off moves the whole picture down and right.
void ConverterTest::keepsThePictureInPlace_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("widthPercent");
    QTest::addColumn<int>("heightPercent");
    for (const char *pattern : {"cross", "checkerboard"}) {
        // Each pair is added for both patterns, 16 rows in all.
        for (const auto &[across, down] : {std::pair{200, 200},
                                           {300, 300},
                                           {101, 101},
                                           {1000, 1000},
                                           {250, 175},
                                           {50, 50},
                                           {33, 33},
                                           {300, 50}}) {
            // Row names such as "cross 250% x 175%"; %% prints a single percent sign.
            QTest::addRow("%s %d%% x %d%%", pattern, across, down)
                << QString::fromLatin1(pattern) << across << down;
        }
    }
}

void ConverterTest::keepsThePictureInPlace()
{
    QFETCH(QString, pattern);
    QFETCH(int, widthPercent);
    QFETCH(int, heightPercent);

    // 21 x 15 has one middle column, 10, and one middle row, 7. Because 21 = 7 * 3 and 15 = 5 * 3,
    // the 3-pixel squares fit whole, and mirroring x to 20 - x maps square x / 3 to 6 - x / 3,
    // which keeps its colour.
    QImage picture(21, 15, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const bool white =
                pattern == QLatin1String("cross") ? x == 10 || y == 7 : (x / 3 + y / 3) % 2 == 0;
            picture.setPixel(x, y, white ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    QTemporaryDir out;
    const QString input = out.filePath(QStringLiteral("in.png"));
    const QString output = out.filePath(QStringLiteral("out.png"));
    // Saved as PNG, which is lossless, so the input pixels are exact.
    QVERIFY(picture.save(input));
    const Outcome outcome =
        runConverter(convertArgs(widthPercent, heightPercent, 85, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));

    const QImage result = readImage(output, false);
    const int w = result.width();
    const int h = result.height();
    // Sizes round to the nearest pixel. 21 at 250 % is (5250 + 50) / 100 = 53, and 15 at 175 % is
    // (2625 + 50) / 100 = 26.
    QCOMPARE(QSize(w, h), QSize((21 * widthPercent + 50) / 100, (15 * heightPercent + 50) / 100));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int here = qGray(result.pixel(x, y));
            const int across = qGray(result.pixel(w - 1 - x, y));
            const int down = qGray(result.pixel(x, h - 1 - y));
            // Up to one grey level of difference lets rounding in the resampler pass, while any
            // shift of the whole picture shows as a larger one.
            if (std::abs(here - across) > 1 || std::abs(here - down) > 1) {
                QFAIL(qPrintable(QStringLiteral("not symmetric at %1,%2: %3 against %4 and %5")
                                     .arg(x)
                                     .arg(y)
                                     .arg(here)
                                     .arg(across)
                                     .arg(down)));
            }
        }
    }
    // At 200 % the 21 columns become 42, so source column 10 maps onto output columns 20 and 21,
    // the middle pair.
    if (pattern == QLatin1String("cross") && widthPercent == 200) {
        // The line at column 10 becomes columns 20 and 21, equally bright and the brightest.
        const int row = 2;
        QCOMPARE(qGray(result.pixel(20, row)), qGray(result.pixel(21, row)));
        for (int x = 0; x < w; ++x) {
            QVERIFY(qGray(result.pixel(x, row)) <= qGray(result.pixel(20, row)));
        }
        // Above 200 means the line stays nearly white instead of being spread thin over
        // neighbouring columns.
        QVERIFY(qGray(result.pixel(20, row)) > 200);
    }
}

// Every frame with its delay, the loop count and the transparency, whatever the scale. Frames
// that repeat the one before stay frames of their own: dropping them would change the timing.
void ConverterTest::keepsEveryFrameOfAnAnimation_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<int>("percent");
    // Read once while rows are being added; each row then carries the bytes themselves.
    const QByteArray aero = contentOf(dataFile(QStringLiteral("gif_animated_transparent.gif")));
    QTest::newRow("transparent animation, 1/2") << aero << 50;
    QTest::newRow("transparent animation, 2x") << aero << 200;
    QTest::newRow("transparent animation, 120 %") << aero << 120;
    // gifFile's frames are all the same single pixel, so any merging of repeated frames shows up
    // as fewer frames.
    QTest::newRow("five identical frames") << gifFile(8, 8, 5) << 300;
}

void ConverterTest::keepsEveryFrameOfAnAnimation()
{
    QFETCH(QByteArray, gif);
    QFETCH(int, percent);
    QTemporaryDir out;
    const QString input = out.filePath(QStringLiteral("in.gif"));
    const QString output = out.filePath(QStringLiteral("anim.gif"));
    QFile file(input);
    // Written from bytes, so hand-made and real GIFs take the same path.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(gif) == gif.size());
    file.close();
    const Outcome outcome = runConverter(convertArgs(percent, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));

    QImageReader before(input);
    QImageReader after(output);
    QVERIFY(after.supportsAnimation());
    // The size rounds to nearest as elsewhere; the 8 x 8 GIF at 300 % must be 24 x 24.
    QCOMPARE(after.size(), QSize((before.size().width() * percent + 50) / 100,
                                 (before.size().height() * percent + 50) / 100));
    QCOMPARE(after.imageCount(), before.imageCount());
    QCOMPARE(after.loopCount(), before.loopCount());
    for (int frame = 0; frame < before.imageCount(); ++frame) {
        // nextImageDelay gives the delay of the frame about to be read, so it is compared before
        // each read.
        QCOMPARE(after.nextImageDelay(), before.nextImageDelay());
        const QImage was = before.read();
        const QImage is = after.read();
        QVERIFY2(!is.isNull(), qPrintable(after.errorString()));
        // The corners are where a scaled picture's pixels are the input's own.
        for (const auto &[x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
            // x and y of 0 or 1 pick the first or last column and row, which are the four corners
            // of each frame.
            const QRgb p = was.pixel(x * (was.width() - 1), y * (was.height() - 1));
            const QRgb q = is.pixel(x * (is.width() - 1), y * (is.height() - 1));
            // Transparency is compared as a yes or no at half alpha.
            QCOMPARE(qAlpha(q) > 127, qAlpha(p) > 127);
            if (qAlpha(p) > 127) {
                // Opaque corners must keep their brightness to within 24 grey levels.
                QVERIFY(std::abs(qGray(p) - qGray(q)) < 24);
            }
        }
    }
}

// WebP, TIFF and AVIF are written as they came: lossy or lossless, the compression, the
// depth, the alpha, every frame or page. What the output's container declares is read back
// with the converter's own reader; the pixels, against the input resampled alike (PNG).
void ConverterTest::keepsWhatEachFormatHolds_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("kind"); // WebP: lossless; TIFF: compression; AVIF: bit depth
    QTest::addColumn<int>("bits"); // TIFF: bits a sample
    // The largest mean difference per channel allowed against the PNG reference; -1 skips the
    // pixel comparison.
    QTest::addColumn<double>("difference");

    QTest::newRow("lossy WebP, 1/2")
        << "webp_lossy_exif_icc.webp" << 50 << QSize(200, 133) << 1 << false << 0 << 0 << 4.0;
    QTest::newRow("lossy WebP with alpha, 2x")
        << "webp_lossy_alpha.webp" << 200 << QSize(400, 400) << 1 << true << 0 << 0 << 4.0;
    // With 0.0 allowed, every pixel of the lossless output must match the reference exactly.
    QTest::newRow("lossless WebP with alpha, 1/2")
        << "webp_lossless_alpha.webp" << 50 << QSize(100, 100) << 1 << true << 1 << 0 << 0.0;
    QTest::newRow("animated WebP, 2x")
        << "webp_animated.webp" << 200 << QSize(700, 378) << 56 << true << 0 << 0 << -1.0;
    // The TIFF compression codes expected follow the row names: 5 LZW, 7 JPEG, 8 deflate, 1 none.
    QTest::newRow("LZW TIFF, 2x") << "tiff_lzw_rgb.tif" << 200 << QSize(400, 266) << 1 << false << 5
                                  << 8 << 0.0;
    QTest::newRow("JPEG-in-TIFF, 1/2")
        << "tiff_jpeg.tif" << 50 << QSize(100, 67) << 1 << false << 7 << 8 << 6.0;
    QTest::newRow("16-bit grey deflate TIFF, 2x")
        << "tiff_deflate_gray16.tif" << 200 << QSize(128, 128) << 1 << false << 8 << 16 << 0.0;
    QTest::newRow("uncompressed TIFF with alpha, 1/2")
        << "tiff_none_rgba.tif" << 50 << QSize(50, 50) << 1 << true << 1 << 8 << 0.0;
    QTest::newRow("TIFF of two pages, 2x")
        << "tiff_multipage.tif" << 200 << QSize(256, 256) << 2 << false << 5 << 8 << -1.0;
    // For AVIF, kind holds the bit depth expected, 8 or 10.
    QTest::newRow("AVIF, 1/2") << "avif_8bit.avif" << 50 << QSize(200, 133) << 1 << false << 8 << 0
                               << 6.0;
    QTest::newRow("AVIF with alpha, 2x")
        << "avif_alpha.avif" << 200 << QSize(400, 400) << 1 << true << 8 << 0 << 6.0;
    QTest::newRow("10-bit AVIF, 2x")
        << "avif_10bit.avif" << 200 << QSize(128, 128) << 1 << false << 10 << 0 << 6.0;
}

void ConverterTest::keepsWhatEachFormatHolds()
{
    QFETCH(QString, input);
    QFETCH(int, percent);
    QFETCH(QSize, size);
    QFETCH(int, frames);
    QFETCH(bool, alpha);
    QFETCH(int, kind);
    QFETCH(int, bits);
    QFETCH(double, difference);

    QTemporaryDir out;
    // The output keeps the input's extension, so each file is written back in its own format.
    const QString extension = input.section(QLatin1Char('.'), -1);
    const QString output = out.filePath(QStringLiteral("out.") + extension);
    // The memory cap is on here, as for hostile inputs.
    Outcome outcome = runConverter(convertArgs(percent, output, dataFile(input)), true);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QVERIFY(outcome.stdErr.isEmpty());

    const QByteArray bytes = contentOf(output);
    // container::read takes a span of bytes, so the QByteArray's data is viewed as unsigned bytes.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                             std::size_t(bytes.size()));
    // Any extension but webp or tif is read as HEIF, which covers the avif rows.
    const container::Kind container = extension == QLatin1String("webp")  ? container::Kind::Webp
                                      : extension == QLatin1String("tif") ? container::Kind::Tiff
                                                                          : container::Kind::Heif;
    container::Info info;
    // An empty string means the container was read; otherwise it says why not.
    const std::string error = container::read(container, data, info);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(QSize(int(info.width), int(info.height)), size);
    QCOMPARE(int(info.frames), frames);
    QCOMPARE(info.alpha, alpha);
    switch (container) {
    case container::Kind::Webp:
        QCOMPARE(int(info.lossless), kind);
        QCOMPARE(info.animated, frames > 1);
        break;
    case container::Kind::Tiff:
        QCOMPARE(info.compression, kind);
        QCOMPARE(info.bitsPerSample, bits);
        QVERIFY(info.pagesAlike);
        break;
    case container::Kind::Heif:
        QCOMPARE(info.bitDepth, kind);
        // AVIF rows require hevc to be false.
        QVERIFY(!info.hevc);
        break;
    }

    // Only WebP animations get their delays checked through Qt's reader.
    if (frames > 1 && container == container::Kind::Webp) {
        // Every delay and the loop count, as the input had them.
        QImageReader before(dataFile(input));
        QImageReader after(output);
        QVERIFY2(after.supportsAnimation(), "Qt's WebP plugin is missing");
        QCOMPARE(after.imageCount(), before.imageCount());
        QCOMPARE(after.loopCount(), before.loopCount());
        for (int frame = 0; frame < before.imageCount(); ++frame) {
            QCOMPARE(after.nextImageDelay(), before.nextImageDelay());
            // Each frame is read from both files, so the next delay compared belongs to the next
            // frame.
            QVERIFY(!before.read().isNull() && !after.read().isNull());
        }
    }
    if (difference < 0)
        return;
    // The same resampling, written losslessly: only what the encoder lost differs.
    const QString expected = out.filePath(QStringLiteral("expected.png"));
    const QString shown = out.filePath(QStringLiteral("shown.png"));
    // The reference is the input converted at the same percentage straight to PNG. The output is
    // then converted at 100 % to PNG, so both are decoded by the converter itself.
    outcome = runConverter(convertArgs(percent, expected, dataFile(input)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    outcome = runConverter(convertArgs(100, shown, output));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QImage a(expected);
    QImage b(shown);
    // The reference and the output must agree on whether they have alpha at all.
    QCOMPARE(b.hasAlphaChannel(), a.hasAlphaChannel());
    a = a.convertToFormat(QImage::Format_ARGB32);
    b = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Colours under full transparency are nobody's to see.
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    // The mean over four channels and every pixel, skipped ones counting as zero. A sum of 400000
    // over 200 x 133 pixels gives 400000 / 106400 ≈ 3.76, within 4.0.
    const double mean = sum / (4.0 * a.width() * a.height());
    QVERIFY2(mean <= difference, qPrintable(QString::number(mean)));
}

// HEIC needs an HEVC decoder, which the prebuilt libvips lacks: refused with one line, and
// nothing written. With Debian's libvips, it converts.
void ConverterTest::readsHeicWhereTheBuildCan()
{
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.heic"));
    const Outcome outcome =
        runConverter(convertArgs(50, output, dataFile(QStringLiteral("heic_photo.heic"))));
#ifdef TROVALINE_NO_HEVC_DECODER
    // Without an HEVC decoder the run must exit with 1, print exactly this line, and leave the
    // folder empty.
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr,
             QStringLiteral("cannot read heic_photo.heic: this build cannot read HEIC pictures "
                            "(its libvips has no HEVC decoder); AVIF pictures are read\n"));
    QCOMPARE(entriesOf(out.path()), QStringList());
#else
    // With a decoder, HEIC converts like any other format and leaves only the output.
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QCOMPARE(entriesOf(out.path()), QStringList{QStringLiteral("out.heic")});
#endif
}

// Our JPEGs carry the standard tables scaled by Q, so that every tool reads Q back (and a
// second run keeps it), whatever the encoder's other choices. The chroma follows the source
// JPEG's at any quality; other sources are halved below Q 90.
void ConverterTest::writesJpegsWithStandardTables_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("quality");
    // The sampling bytes expected in the output's frame header, one per component. 0x22, 0x11,
    // 0x11 is 2 x 2 luma with 1 x 1 chroma.
    QTest::addColumn<QList<int>>("sampling");
    QTest::newRow("4:4:4 photo at Q 85")
        << "photo_eiffel_512.jpg" << 85 << QList<int>{0x11, 0x11, 0x11};
    QTest::newRow("4:2:2 photo at Q 92")
        << "photo_camera_orientation6.jpg" << 92 << QList<int>{0x22, 0x11, 0x11};
    // Q 89 and Q 90 of the same PNG sit on either side of the threshold: halved chroma below it,
    // full chroma at 90.
    QTest::newRow("PNG at Q 89") << "photo_coffee_600x400.png" << 89
                                 << QList<int>{0x22, 0x11, 0x11};
    QTest::newRow("PNG at Q 90") << "photo_coffee_600x400.png" << 90
                                 << QList<int>{0x11, 0x11, 0x11};
    // A grey JPEG has one component, so only the luma table gets checked.
    QTest::newRow("grey at Q 40") << "jpeg_grayscale.jpg" << 40 << QList<int>{0x11};
    // At Q 100 every entry is clamped to 1; at Q 5 the scale is 1000 %, and entries of 99 and
    // above reach the 255 cap.
    QTest::newRow("Q 100") << "photo_kart_exif_icc.jpg" << 100 << QList<int>{0x11, 0x11, 0x11};
    QTest::newRow("Q 5") << "photo_rocket_icc.jpg" << 5 << QList<int>{0x11, 0x11, 0x11};
}

void ConverterTest::writesJpegsWithStandardTables()
{
    QFETCH(QString, input);
    QFETCH(int, quality);
    QFETCH(QList<int>, sampling);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.jpg"));
    const Outcome outcome = runConverter(convertArgs(50, 50, quality, output, dataFile(input)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    const JpegTables written = jpegTables(contentOf(output));
    QCOMPARE(written.sampling, sampling);
    // Table 0 must equal the standard luma table scaled by the same quality.
    QCOMPARE(written.tables[0], standardTable(false, quality));
    // Three components mean colour, and table 1 must then hold the scaled chroma table.
    if (sampling.size() == 3) {
        QCOMPARE(written.tables[1], standardTable(true, quality));
    }
}

// Grey stays grey, 16 bits stay 16 bits, alpha stays (a PNG's own colour type and depth).
void ConverterTest::keepsThePngsKind_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("colourType"); // 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA
    QTest::addColumn<int>("depth");
    QTest::newRow("grey") << "png_gray_8bit.png" << 0 << 8;
    QTest::newRow("RGB") << "photo_coffee_600x400.png" << 2 << 8;
    QTest::newRow("RGBA") << "png_rgba_alpha.png" << 6 << 8;
    QTest::newRow("16-bit RGB") << "png_16bit_rgb_icc_photo.png" << 2 << 16;
    QTest::newRow("16-bit RGBA") << "png_16bit_rgba.png" << 6 << 16;
    // A reduction mixes the palette's colours: it is written as RGB.
    QTest::newRow("palette") << "png_palette_8bit.png" << 2 << 8;
}

void ConverterTest::keepsThePngsKind()
{
    QFETCH(QString, input);
    QFETCH(int, colourType);
    QFETCH(int, depth);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.png"));
    const Outcome outcome = runConverter(convertArgs(50, output, dataFile(input)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    const QByteArray png = contentOf(output);
    // The IHDR chunk starts at 8, after the signature: length at 8, type at 12, width at 16,
    // height at 20, depth at 24 and colour type at 25.
    QVERIFY(png.size() > 26 && png.mid(12, 4) == "IHDR");
    QCOMPARE(int(uchar(png[24])), depth);
    QCOMPARE(int(uchar(png[25])), colourType);
}

// An RGB picture whose every pixel is grey is written as grey, pixel for pixel the same, but
// not one that carries a colour profile (a grey PNG cannot).
void ConverterTest::writesAllGreyPicturesAsGrey_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("oneColouredPixel");
    QTest::addColumn<bool>("profile");
    // The colour type expected: 0 grey, 4 grey with alpha, 6 RGBA once a pixel has colour, and 2
    // RGB when a profile has to be kept.
    QTest::addColumn<int>("colourType");
    QTest::newRow("grey RGB") << false << false << false << 0;
    QTest::newRow("grey RGBA") << true << false << false << 4;
    QTest::newRow("one coloured pixel") << true << true << false << 6;
    QTest::newRow("grey with a profile") << false << false << true << 2;
}

void ConverterTest::writesAllGreyPicturesAsGrey()
{
    QFETCH(bool, alpha);
    QFETCH(bool, oneColouredPixel);
    QFETCH(bool, profile);
    QFETCH(int, colourType);
    QImage picture(40, 30, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Transparent rows are black: the colour under alpha 0 is not kept.
            const bool clear = alpha && y < 5;
            // (x * 7 + y * 13) % 256 spreads grey levels over the picture. x 39, y 29 gives (273 +
            // 377) % 256 = 138.
            const int level = clear ? 0 : (x * 7 + y * 13) % 256;
            picture.setPixel(x, y, qRgba(level, level, level, clear ? 0 : 255));
        }
    }
    if (oneColouredPixel) {
        // The bottom right pixel becomes red 200, green 10, blue 10, so the picture is no longer
        // all grey.
        picture.setPixel(39, 29, qRgba(200, 10, 10, 255));
    }
    if (profile) {
        // Adobe RGB makes the saved input carry a colour profile.
        picture.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    }
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.png"));
    const QString output = dir.filePath(QStringLiteral("out.png"));
    QVERIFY(picture.save(input));
    // Confirms Qt stored the input as RGB (2) or RGBA (6), so any grey output is the converter's
    // own choice.
    QCOMPARE(int(uchar(contentOf(input)[25])), alpha ? 6 : 2);
    const Outcome outcome = runConverter(convertArgs(100, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    const QByteArray png = contentOf(output);
    QCOMPARE(int(uchar(png[25])), colourType);
    // The output carries an iCCP chunk exactly when the input had a profile.
    QCOMPARE(png.contains("iCCP"), profile);
    const QImage written = QImage(output).convertToFormat(picture.format());
    // Read back in the input's format, the output must equal the input pixel for pixel.
    QCOMPARE(written, picture.convertToFormat(picture.format()).copy());
}

// Under faint alpha, the colour is kept to the precision the alpha shows it with (noise there
// would cost the compression dearly); what a viewer composites stays within one level, the
// alpha is untouched, and under alpha 0 the colour is black.
void ConverterTest::keepsWhatTransparentPixelsShow()
{
    QImage picture(64, 64, QImage::Format_ARGB32);
    // A fixed seed, so every run produces the same noise.
    quint32 noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            noise = noise * 1103515245u + 12345u;
            // (x + 64 * y) % 20 cycles alpha through 0 to 19; rows 60 and below are made opaque.
            const int alpha = (x + 64 * y) % 20; // 0 to 19, and a few opaque rows
            picture.setPixel(x, y,
                             qRgba(int(noise >> 8) & 0xFF, int(noise >> 16) & 0xFF,
                                   int(noise >> 24) & 0xFF, y >= 60 ? 255 : alpha));
        }
    }
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.png"));
    const QString output = dir.filePath(QStringLiteral("out.png"));
    QVERIFY(picture.save(input));
    const Outcome outcome = runConverter(convertArgs(100, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    const QImage written = QImage(output).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(written.size(), picture.size());
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb was = picture.pixel(x, y);
            const QRgb is = written.pixel(x, y);
            const int alpha = qAlpha(was);
            // Alpha is never changed, not even by one level.
            QCOMPARE(qAlpha(is), alpha);
            if (alpha == 0) {
                // Under alpha 0, all three colour channels must be 0.
                QCOMPARE(is & 0xFFFFFFu, 0u);
            }
            if (alpha == 255) {
                // Opaque pixels must come back exactly.
                QCOMPARE(is, was);
            }
            for (const int shift : {0, 8, 16}) {
                const int before = int(was >> shift) & 0xFF;
                const int after = int(is >> shift) & 0xFF;
                // Colour times alpha, what a viewer composites, may move by at most 255, one level
                // once divided by 255. At alpha 5 a channel may differ by up to 51; at alpha 0 any
                // colour passes.
                QVERIFY(std::abs(before * alpha - after * alpha) <= 255);
            }
        }
    }
}

// A frame without a Graphic Control Extension has no delay, not the 100 ms decoders give it.
void ConverterTest::keepsEachFramesDelay_data()
{
    QTest::addColumn<QList<int>>("delays"); // hundredths of a second; -1: no extension
    QTest::addColumn<QList<int>>("written");
    // Frames without an extension must come out with a delay of 0. That delay is only readable
    // because each output frame gets its own extension.
    QTest::newRow("no extensions") << QList<int>{-1, -1, -1} << QList<int>{0, 0, 0};
    QTest::newRow("some frames without")
        << QList<int>{-1, 30, 0, -1, 7} << QList<int>{0, 30, 0, 0, 7};
    QTest::newRow("all with their own") << QList<int>{10, 250, 3} << QList<int>{10, 250, 3};
}

void ConverterTest::keepsEachFramesDelay()
{
    QFETCH(QList<int>, delays);
    QFETCH(QList<int>, written);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.gif"));
    const QString output = dir.filePath(QStringLiteral("out.gif"));
    const QByteArray gif = gifWithDelays(delays);
    // The hand-made GIF is checked first, so a later failure belongs to the converter.
    QCOMPARE(frameDelays(gif), delays);
    QVERIFY(writeFile(input, gif));
    const Outcome outcome = runConverter(convertArgs(200, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    // Delays are read from the output's own bytes, not through a decoder that could fill them in.
    QCOMPARE(frameDelays(contentOf(output)), written);
}

// A byte that starts no block, after some frames: readers stop there, so a GIF would come out
// with the frames after it missing. It is refused, naming the frame; a single picture, which
// needs the first frame only, is still made; zeros to the end are padding, not damage.
void ConverterTest::neverDropsTheFramesAfterDamage_data()
{
    QTest::addColumn<QByteArray>("gif");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("message"); // empty: converted, with every frame
    const QByteArray aero = contentOf(dataFile(QStringLiteral("gif_animated_transparent.gif")));
    // frameEnds[k] is the offset of the block after the (k + 1)th frame, so frameEnds[3] lies just
    // after frame 4.
    const QList<GifBlock> blocks = gifBlocks(aero);
    QList<qsizetype> frameEnds; // where the block after each frame starts
    for (qsizetype i = 0; i + 1 < blocks.size(); ++i) {
        if (blocks[i].kind == 0x2C)
            frameEnds.append(blocks[i + 1].offset);
    }
    // At least five frames, so the damage after frame 4 has a frame behind it to lose.
    QVERIFY(frameEnds.size() > 4);
    QByteArray flipped = aero;
    flipped[frameEnds[3]] = char(flipped[frameEnds[3]] ^ 0x08); // 0x21 becomes 0x29
    const QString after4 =
        QStringLiteral("cannot read in.gif: the picture is damaged after frame 4 (an unknown "
                       "block follows it)");
    QTest::newRow("one bit flipped after frame 4, to GIF") << flipped << "out.gif" << after4;
    // A PNG needs only the first frame, so the same damage still converts.
    QTest::newRow("one bit flipped after frame 4, to PNG") << flipped << "out.png" << QString();
    QByteArray junk = aero;
    // The inserted bytes start with "j", which opens no GIF block.
    junk.insert(frameEnds[3], "junk");
    QTest::newRow("bytes inserted after frame 4, to GIF") << junk << "out.gif" << after4;
    // chopped(1) drops the trailer, and sixteen zeros follow the last frame's data.
    QTest::newRow("zeros after the end, to GIF")
        << aero.chopped(1) + QByteArray(16, '\0') << "out.gif" << QString();
}

void ConverterTest::neverDropsTheFramesAfterDamage()
{
    QFETCH(QByteArray, gif);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.gif"));
    const QString output = dir.filePath(outputName);
    QVERIFY(writeFile(input, gif));
    const Outcome outcome = runConverter(convertArgs(50, output, input));
    // Refusal rows: exit code 1, exactly the expected line, and no output file.
    if (!message.isEmpty()) {
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.stdErr, message + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(output));
        return;
    }
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    if (outputName.endsWith(QLatin1String(".gif"))) {
        // Every frame of the undamaged file must be in the output.
        const int frames =
            int(frameDelays(contentOf(dataFile(QStringLiteral("gif_animated_transparent.gif"))))
                    .size());
        QCOMPARE(frameDelays(contentOf(output)).size(), frames);
    } else {
        QVERIFY(!QImage(output).isNull());
    }
}

void ConverterTest::showsEveryOrientationUpright_data()
{
    QTest::addColumn<int>("orientation");
    // All eight EXIF orientation values, one row each.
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
    // The reference is the untagged picture at 200 % written as lossless PNG.
    QCOMPARE(runConverter(convertArgs(200, 200, 95, reference,
                                      dataFile(QStringLiteral("exif_orientation_0_none.jpg"))))
                 .exitCode,
             0);
    const QString input = dataFile(QStringLiteral("exif_orientation_%1.jpg").arg(orientation));
    QCOMPARE(runConverter(convertArgs(200, 200, 95, output, input)).exitCode, 0);

    const QImage expected = readImage(reference, false);
    // Upright, the reference measures 100 x 140.
    QCOMPARE(expected.size(), QSize(100, 140));
    // Viewers that honour the orientation tag and viewers that ignore it see the same.
    for (bool autoTransform : {false, true}) {
        // Both readings must match the reference, so the output's pixels are upright and no
        // orientation turns them again.
        const QImage shown = readImage(output, autoTransform);
        QCOMPARE(shown.size(), expected.size());
        const double difference = meanDifference(shown, expected);
        // A mean below 6 leaves room for JPEG loss at Q 95.
        QVERIFY2(difference < 6, qPrintable(QString::number(difference)));
    }
}

void ConverterTest::keepsCmykColours()
{
    QTemporaryDir out;
    const QString input = dataFile(QStringLiteral("jpeg_cmyk_adobe.jpg"));
    const QString output = out.filePath(QStringLiteral("cmyk.jpg"));
    QCOMPARE(runConverter(convertArgs(100, 100, 95, output, input)).exitCode, 0);

    // The frame header must still declare 4 components: the output stays CMYK.
    QCOMPARE(jpegComponents(contentOf(output)), 4);
    // Qt's own JPEG reader is the reference decode of both files.
    const QImage before = readImage(input, false);
    const QImage after = readImage(output, false);
    QCOMPARE(after.size(), before.size());
    const double difference = meanDifference(before, after);
    // Both files are decoded the same way, so a mean difference under 4 means the colours
    // survived.
    QVERIFY2(difference < 4, qPrintable(QString::number(difference)));
}

void ConverterTest::keepsProfileAndExif_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("outputName");
    // Whether the input carries Exif that must reach the output.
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
    // The input must have a profile, or the comparison below would pass on two empty ones.
    QVERIFY(original.colorSpace().isValid());
    // The output's profile must be the input's, byte for byte.
    QCOMPARE(converted.colorSpace().iccProfile(), original.colorSpace().iccProfile());
    if (exif) {
        // Exif in a JPEG is an APP1 segment whose data starts with "Exif" and two zero bytes.
        QVERIFY(contentOf(output).contains(QByteArray("Exif\0\0", 6)));
    }
}

void ConverterTest::handlesAwkwardFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << "photo with spaces.jpg";
    QTest::newRow("quotes") << "say \"cheese\" it's.jpg";
    QTest::newRow("non-ASCII letters") << "fleur_été_Blüte.jpg";
    // A name that looks like an option must still be read as the input, not as -o.
    QTest::newRow("leading dash") << "-o.jpg";
    // Brackets and a percent sign must be taken as plain characters of the name.
    QTest::newRow("brackets and percent") << "x[Q=1]%d.jpg";
}

void ConverterTest::handlesAwkwardFileNames()
{
    QFETCH(QString, name);
    QTemporaryDir in;
    // Input and output share a name, so they live in separate folders.
    QTemporaryDir out;
    const QString input = in.filePath(name);
    QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_eiffel_512.jpg")), input));
    const QString output = out.filePath(name);
    const Outcome outcome = runConverter(convertArgs(50, output, input));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    // Reading the output at the expected size shows the odd name reached the file system
    // unchanged.
    QCOMPARE(QImageReader(output).size(), QSize(256, 256));
}

void ConverterTest::refusesHostileInputCleanly_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("cause");
    // cause is a fragment the error line must contain.
    QTest::newRow("truncated") << "hostile_truncated_50pct.jpg"
                               << "the picture data is incomplete";
    QTest::newRow("corrupt header") << "hostile_corrupt_header.jpg"
                                    << "the picture is damaged";
    QTest::newRow("empty") << "hostile_empty.jpg"
                           << "the file is empty";
    QTest::newRow("text named .jpg") << "hostile_text_renamed.jpg"
                                     << "not a JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF picture";
    QTest::newRow("65500 x 65500 header") << "hostile_bomb_65500x65500.jpg"
                                          << "too large";
    QTest::newRow("bad png checksum") << "hostile_bad_crc.png"
                                      << "the picture is damaged (checksum error)";
    // A file that does not exist is refused like a bad picture, with exit code 1.
    QTest::newRow("missing file") << "no_such_picture.jpg"
                                  << "no such file";
}

void ConverterTest::refusesHostileInputCleanly()
{
    QFETCH(QString, input);
    QFETCH(QString, cause);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.jpg"));
    // At 200 % with the memory cap, a bomb header fails an allocation in the child instead of
    // exhausting the machine.
    const Outcome outcome = runConverter(convertArgs(200, output, dataFile(input)), true);
    // The run must end on its own within the default 60 s.
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    // The line names the input by its file name, without the folder dataFile adds.
    QVERIFY2(
        outcome.stdErr.startsWith(QStringLiteral("cannot read ") + input + QStringLiteral(": ")),
        qPrintable(outcome.stdErr));
    QVERIFY2(outcome.stdErr.contains(cause), qPrintable(outcome.stdErr));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::refusesDamagedPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QStringList pictures = {"photo_eiffel_512.jpg",
                                  "jpeg_progressive.jpg",
                                  "photo_coffee_600x400.png",
                                  "png_palette_8bit.png",
                                  "png_interlaced_adam7.png",
                                  "gif_still.gif",
                                  "gif_animated_transparent.gif",
                                  "bmp_24bit.bmp",
                                  "bmp_8bit_palette.bmp",
                                  "webp_lossy_exif_icc.webp",
                                  "webp_lossless_alpha.webp",
                                  "webp_animated.webp",
                                  "tiff_lzw_rgb.tif",
                                  "tiff_jpeg.tif",
                                  "tiff_deflate_gray16.tif",
                                  "tiff_multipage.tif",
                                  "avif_8bit.avif",
                                  "avif_alpha.avif"};
    // Damage inside the data is found where the data has a check: not in an uncompressed,
    // LZW-coded or AV1-coded picture, nor in every part of a lossy animation.
    const QStringList unchecked = {"bmp_24bit.bmp",    "bmp_8bit_palette.bmp", "webp_animated.webp",
                                   "tiff_lzw_rgb.tif", "tiff_multipage.tif",   "avif_8bit.avif",
                                   "avif_alpha.avif"};
    // For each picture: cuts at 10, 50 and 90 % of its bytes, its last 8 bytes dropped, for a JPEG
    // a cut just before its last scan, and corrupted data where the format can notice it.
    for (const QString &name : pictures) {
        const QByteArray whole = contentOf(dataFile(name));
        QVERIFY(!whole.isEmpty());
        for (const int percent : {10, 50, 90}) {
            // The cut floors, so a 10000-byte file cut at 10 % keeps 1000 bytes.
            QTest::addRow("%s cut at %d %%", qPrintable(name), percent)
                << name << whole.left(whole.size() * percent / 100);
        }
        QTest::addRow("%s without its last 8 bytes", qPrintable(name)) << name << whole.chopped(8);
        if (name.endsWith(QLatin1String(".jpg"))) {
            // The file ends right before its last start-of-scan marker, with no end marker after
            // it.
            QTest::addRow("%s cut before its last scan", qPrintable(name))
                << name << whole.left(whole.lastIndexOf("\xff\xda"));
        }
        if (!unchecked.contains(name)) {
            QTest::addRow("%s with corrupt data", qPrintable(name))
                << name << corrupted(whole, name);
        }
    }
}

// Any cut or damaged picture is refused with one line and no output, in its own format
// (a GIF to GIF decodes every frame).
void ConverterTest::refusesDamagedPictures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir in;
    QTemporaryDir out;
    QVERIFY(writeFile(in.filePath(name), bytes));
    // The output keeps the input's extension, so each format is written to itself, and a GIF to
    // GIF decodes every frame.
    const QString output =
        out.filePath(QStringLiteral("out.") + name.section(QLatin1Char('.'), -1));
    // The memory cap is on, as for hostile inputs.
    const Outcome outcome = runConverter(convertArgs(50, output, in.filePath(name)), true);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    QVERIFY2(
        outcome.stdErr.startsWith(QStringLiteral("cannot read ") + name + QStringLiteral(": ")),
        qPrintable(outcome.stdErr));
    // A refused picture leaves the output folder empty.
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::staysWithinItsLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("message"); // empty: converted

    // A 1 x 1 PNG of colour type 2: its one row is a filter byte and three colour bytes.
    const QByteArray onePixel = pngFile(1, 1, 8, 2, QByteArray("\0\xff\0\0", 4));
    // The 1000-frame limit counts only when an animation is written. 1000 frames pass, and 10000
    // frames are refused for GIF but convert to JPEG, which takes the first frame.
    QTest::newRow("GIF of 10,000 frames to GIF")
        << gifFile(1, 1, 10000) << "a.gif" << 100 << "out.gif"
        << "cannot read a.gif: the animation has 10000 frames, more than the 1000 allowed";
    QTest::newRow("GIF of 1,000 frames to GIF, at the limit")
        << gifFile(1, 1, 1000) << "a.gif" << 100 << "out.gif"
        << "";
    QTest::newRow("GIF of 10,000 frames to JPEG: the first frame only")
        << gifFile(1, 1, 10000) << "a.gif" << 100 << "out.jpg"
        << "";
    // 1 pixel at 1500000 % is (1500000 + 50) / 100 = 15000 a side.
    QTest::newRow("2-frame GIF to 15000 x 15000 frames, over the memory budget")
        << gifFile(1, 1, 2) << "a.gif" << 1500000 << "out.gif"
        << "cannot resize a.gif: making the 15000 x 15000 GIF would hold 3027 MB in memory at "
           "once, more than the 768 MB allowed";
    // Each 1000 x 1000 frame doubled is 2000 x 2000, or 4 megapixels, so 400 frames come to 1600
    // megapixels, over the 600 allowed.
    QTest::newRow("animation changing whole frames, over the work limit")
        << gifFile(1000, 1000, 400, 1000, 1000) << "a.gif" << 200 << "out.gif"
        << "cannot resize a.gif: the GIF would be 400 frames of 2000 x 2000 pixels, 1600 "
           "megapixels to make in all, more than the 600 allowed";
    // Most real animations change a small window: what they cost is what changes.
    QTest::newRow("animation changing a small window, zoomed 4x")
        << gifFile(800, 800, 100) << "a.gif" << 400 << "out.gif"
        << "";
    // 2 frames of 20000 x 20000 are 800 megapixels to read, twice the limit.
    QTest::newRow("animation over 400 megapixels read")
        << gifFile(20000, 20000, 2) << "a.gif" << 1 << "out.gif"
        << "cannot read a.gif: the animation is too large (2 frames of 20000 x 20000 pixels; "
           "at most 400 megapixels in all)";
    QTest::newRow("1 x 1 PNG to a 15000 x 15000 GIF")
        << onePixel << "a.png" << 1500000 << "out.gif"
        << "cannot resize a.png: making the 15000 x 15000 GIF would hold 1622 MB in memory at "
           "once, more than the 768 MB allowed";
    // 12000 at 58 % is (696000 + 50) / 100 = 6960.
    QTest::newRow("progressive JPEG to a large GIF, together over the memory budget")
        << progressiveJpeg(12000, 12000, 1) << "a.jpg" << 58 << "out.gif"
        << "cannot resize a.jpg: making the 6960 x 6960 GIF would hold 837 MB in memory at once, "
           "more than the 768 MB allowed";
    QTest::newRow("GIF canvas of 20000 x 20000")
        << gifFile(20000, 20000, 1) << "a.gif" << 1 << "out.jpg"
        << "cannot read a.gif: decoding it would hold 1648 MB in memory at once, more than the "
           "768 MB allowed";
    // The frame claims 1000 x 1000 but holds one pixel of data, so it is refused as incomplete.
    QTest::newRow("GIF frame with one pixel of data for a million")
        << gifFile(1000, 1000, 1, 1000, 1000) << "a.gif" << 10 << "out.jpg"
        << "cannot read a.gif: the picture data is incomplete";
    // Exactly 101 start-of-scan segments, one more than the 100 allowed.
    QTest::newRow("progressive JPEG with 101 scans")
        << progressiveJpeg(16, 16, 101) << "a.jpg" << 100 << "out.jpg"
        << "cannot read a.jpg: the JPEG has 101 scans, more than the 100 allowed";
    QTest::newRow("progressive JPEG of 20000 x 20000")
        << progressiveJpeg(20000, 20000, 1) << "a.jpg" << 1 << "out.jpg"
        << "cannot read a.jpg: decoding it would hold 1266 MB in memory at once, more than the "
           "768 MB allowed";
    QTest::newRow("progressive JPEG with next to no data")
        << progressiveJpeg(2000, 2000, 3) << "a.jpg" << 10 << "out.jpg"
        << "cannot read a.jpg: the picture data is incomplete";
    // The real photo's frame header is made to declare a width of 65535.
    QTest::newRow("JPEG over 65500 a side")
        << withJpegSize(contentOf(dataFile(QStringLiteral("photo_eiffel_512.jpg"))), 65535, 100)
        << "a.jpg" << 10 << "out.jpg"
        << "cannot read a.jpg: the picture is too large (65535 x 100 pixels; JPEG allows at "
           "most 65500 a side)";
    // Only row jumps and no pixels: the declared 20000 x 20000 alone must trip the memory budget.
    QTest::newRow("run-length bitmap of 20000 x 20000")
        << rleBmp(20000, 20000) << "a.bmp" << 1 << "out.jpg"
        << "cannot read a.bmp: decoding it would hold 1593 MB in memory at once, more than the "
           "768 MB allowed";
    // The first 33 bytes are the signature and the IHDR chunk (8 + 25). A tEXt chunk then claims
    // 0x7FFFFFFF bytes, but only its first 9 are kept: length, type and one data byte.
    QTest::newRow("PNG chunk claiming 2 GB")
        << QByteArray(onePixel.left(33) + pngChunk("tEXt", "a", 0x7FFFFFFF).left(9)) << "a.png"
        << 100 << "out.jpg"
        << "cannot read a.png: the picture data is incomplete";
    // A 1000 x 1000 grey picture needs 1000 rows of 1001 bytes, filter bytes included, but only
    // one row's worth is given.
    QTest::newRow("PNG whose data stops short")
        << pngFile(1000, 1000, 8, 0, QByteArray(1001, '\0')) << "a.png" << 10 << "out.jpg"
        << "cannot read a.png: the picture data is incomplete";
    // Only the start of the message is fixed for this row.
    QTest::newRow("WebP still of 16383 x 16383, over the memory budget")
        << webpFile(16383, 16383) << "a.webp" << 1 << "out.webp"
        << "cannot read a.webp: decoding it would hold ";
    QTest::newRow("animated WebP of 1001 frames to WebP")
        << webpFile(1, 1, 1001) << "a.webp" << 100 << "out.webp"
        << "cannot read a.webp: the animation has 1001 frames, more than the 1000 allowed";
    // A 1 x 1 canvas whose ANMF header of 16 zero bytes gives position 0, 0, size 1 x 1, duration
    // 0 and no flags. Its VP8 data then declares 2 x 2.
    QTest::newRow("WebP frame outside its canvas")
        << riffWebp(vp8x(0x02, 1, 1) + riffChunk("ANMF", QByteArray(16, '\0') + vp8Header(2, 2)))
        << "a.webp" << 100 << "out.webp"
        << "cannot read a.webp: the picture is damaged (a frame lies outside the picture)";
    // 100000 squared is 10000 megapixels, far over 400.
    QTest::newRow("TIFF declaring 100000 x 100000")
        << tiffFile(100000, 100000, 1) << "a.tif" << 1 << "out.tif"
        << "cannot read a.tif: the picture is too large (100000 x 100000 pixels; at most 400 "
           "megapixels)";
    QTest::newRow("TIFF of 1001 pages to TIFF")
        << tiffFile(1, 1, 1001) << "a.tif" << 100 << "out.tif"
        << "cannot read a.tif: the TIFF has 1001 pages, more than the 1000 allowed";
    QTest::newRow("TIFF of 1001 pages to JPEG: the first page only")
        << tiffFile(1, 1, 1001) << "a.tif" << 100 << "out.jpg"
        << "";
    // Each page of 15000 x 15000 is 225 megapixels, under 400 alone but 450 for the two.
    QTest::newRow("TIFF of two pages, over 400 megapixels in all")
        << tiffFile(15000, 15000, 2) << "a.tif" << 1 << "out.tiff"
        << "cannot read a.tif: the TIFF is too large (2 pages of 15000 x 15000 pixels; at most "
           "400 megapixels in all)";
    QTest::newRow("TIFF whose pages form a loop")
        << tiffFile(1, 1, 3, true) << "a.tif" << 100 << "out.tif"
        << "cannot read a.tif: the picture is damaged (its pages form a loop)";
    // Checked page by page, 8 MB of such pages would take some 20 minutes (timed on 188 KB).
    QTest::newRow("TIFF whose pages share one array of strips")
        << tiffSharingStrips(2000, 200) << "a.tif" << 100 << "out.tif"
        << "cannot read a.tif: the picture is damaged (its pages share their picture data)";
    QTest::newRow("TIFF whose pages overlap")
        << tiffOverlappingPages() << "a.tif" << 100 << "out.tif"
        << "cannot read a.tif: the picture is damaged (its pages share their fields)";
    // chopped(2) removes the strip byte and its pad, so the strip's offset lies past the end of
    // the file.
    QTest::newRow("TIFF whose strip lies beyond its end")
        << tiffFile(1, 1, 1).chopped(2) << "a.tif" << 100 << "out.tif"
        << "cannot read a.tif: the picture data is incomplete";
    QTest::newRow("AVIF declaring 30000 x 30000")
        << avifFile(30000, 30000) << "a.avif" << 1 << "out.avif"
        << "cannot read a.avif: the picture is too large (30000 x 30000 pixels; at most 400 "
           "megapixels)";
    // The largest 32-bit size on each side must be reported exactly as written.
    QTest::newRow("AVIF declaring 4294967295 x 4294967295")
        << avifFile(0xFFFFFFFF, 0xFFFFFFFF) << "a.avif" << 1 << "out.avif"
        << "cannot read a.avif: the picture is too large (4294967295 x 4294967295 pixels; at "
           "most 400 megapixels)";
    // A real AVIF that declares another size: its decoder's header reads no pixels.
    const QByteArray avif = contentOf(dataFile(QStringLiteral("avif_8bit.avif")));
    QTest::newRow("AVIF declaring 16000 x 16000, over the memory budget")
        << withIspe(avif, 16000, 16000) << "a.avif" << 1 << "out.avif"
        << "cannot read a.avif: decoding it would hold ";
    // 8000 at 200 % is 16000, over 15000 a side.
    QTest::newRow("AVIF to a result over 15000 a side")
        << withIspe(avif, 8000, 8000) << "a.avif" << 200 << "out.avif"
        << "cannot resize a.avif: the result would be 16000 x 16000 pixels, more than 15000 on "
           "a side";
    // avifFile carries no picture data; only the message's prefix is fixed.
    QTest::newRow("AVIF declaring a size, without its picture data")
        << avifFile(64, 64) << "a.avif" << 100 << "out.avif"
        << "cannot read a.avif: ";
}

// Each row would once have taken minutes or gigabytes; every one ends at once, under the
// memory cap, refused with its limit named before any pixel work.
void ConverterTest::staysWithinItsLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inputName);
    QFETCH(int, percent);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QTemporaryDir in;
    QTemporaryDir out;
    QVERIFY(writeFile(in.filePath(inputName), bytes));
    const QString output = out.filePath(outputName);
    // The memory cap plus a 20 s timeout, a third of the default.
    Limits limits;
    limits.capMemory = true;
    limits.timeoutMs = 20000;
    const Outcome outcome =
        runConverter(convertArgs(percent, output, in.filePath(inputName)), limits);
    // An unfinished run means the converter was killed at 20 s.
    QVERIFY2(outcome.finished, "over the time budget");
    if (message.isEmpty()) {
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
        // A successful row must leave exactly the output.
        QCOMPARE(entriesOf(out.path()), QStringList{outputName});
        return;
    }
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    // startsWith lets a row fix only a prefix of the message.
    QVERIFY2(outcome.stdErr.startsWith(message), qPrintable(outcome.stdErr));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::flattensTransparencyOntoWhite_data()
{
    QTest::addColumn<QByteArray>("png");
    QByteArray rows8;
    QByteArray rows16;
    for (int y = 0; y < 4; ++y) {
        // Each 4-pixel row is a filter byte and RGBA samples that are all zero, so every pixel is
        // fully transparent black.
        rows8 += QByteArray(1, '\0') + QByteArray(4 * 4, '\0');
        // At 16 bits each sample takes two bytes, 8 per pixel.
        rows16 += QByteArray(1, '\0') + QByteArray(4 * 8, '\0');
    }
    // Colour type 6 is RGBA.
    QTest::newRow("8-bit") << pngFile(4, 4, 8, 6, rows8);
    QTest::newRow("16-bit") << pngFile(4, 4, 16, 6, rows16);
}

void ConverterTest::flattensTransparencyOntoWhite()
{
    QFETCH(QByteArray, png);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("clear.png")), png));
    const QString output = dir.filePath(QStringLiteral("out.jpg"));
    const Outcome outcome =
        runConverter(convertArgs(200, output, dir.filePath(QStringLiteral("clear.png"))));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    const QImage image = readImage(output, false);
    // 4 pixels at 200 % give 8 x 8.
    QCOMPARE(image.size(), QSize(8, 8));
    // A JPEG holds no alpha, so the transparent black must come out white, not as its stored
    // black.
    QCOMPARE(image.pixel(4, 4), qRgb(255, 255, 255));
}

void ConverterTest::reportsAFullDisk_data()
{
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<int>("percent");
    for (const char *name : {"out.jpg", "out.png", "out.bmp"}) {
        // At 400 % the 512-pixel photo becomes 2048 a side.
        QTest::newRow(name) << name << 400;
    }
    // GIF encoding takes long at 400 %; at its own size the photo's GIF (116 KB) overflows too.
    QTest::newRow("out.gif") << "out.gif" << 100;
}

void ConverterTest::reportsAFullDisk()
{
    QFETCH(QString, outputName);
    QFETCH(int, percent);
    QTemporaryDir dir;
    // The tmpfs is mounted over the temporary folder itself. disk is destroyed before dir, so it
    // is unmounted before the folder is removed.
    const SmallDisk disk(dir.path());
    if (!disk.mounted()) {
        // Mounting needs root, so without it the row is skipped with the system's reason.
        QSKIP(qPrintable(QStringLiteral("cannot mount a 64 KB tmpfs here (it takes root): ") +
                         disk.error()));
    }
    const Outcome outcome = runConverter(convertArgs(
        percent, dir.filePath(outputName), dataFile(QStringLiteral("photo_eiffel_512.jpg"))));
    QCOMPARE(outcome.exitCode, 1);
    // Exactly this line: the output is named without its folder.
    QCOMPARE(outcome.stdErr,
             QStringLiteral("cannot write ") + outputName + QStringLiteral(": the disk is full\n"));
    // Nothing is left on the small disk, not even a partial output.
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

void ConverterTest::reportsTheFileSizeLimit()
{
    QTemporaryDir out;
    Limits limits;
    // 64 << 10 is 65536 bytes. A write past it fails in the child, and the converter must report
    // that and exit with 1.
    limits.fileSize = 64 << 10;
    const Outcome outcome =
        runConverter(convertArgs(400, out.filePath(QStringLiteral("big.bmp")),
                                 dataFile(QStringLiteral("photo_eiffel_512.jpg"))),
                     limits);
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr,
             QStringLiteral("cannot write big.bmp: the file would be larger than this system "
                            "allows\n"));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::keepsTheReportOnOneLine()
{
    QTemporaryDir dir;
    // The name holds a newline, a tab and DEL, which the error line must show escaped as \n, \t
    // and \x7f.
    const QString input = dir.filePath(QStringLiteral("line\nbreak\t\x7f.jpg"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("hostile_truncated_50pct.jpg")), input));
    const Outcome outcome =
        runConverter(convertArgs(50, dir.filePath(QStringLiteral("out.jpg")), input));
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr,
             QStringLiteral("cannot read line\\nbreak\\t\\x7f.jpg: the picture data "
                            "is incomplete\n"));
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
    // 512 at 2930 % is (1500160 + 50) / 100 = 15002, just over 15000.
    QTest::newRow("result over 15000 pixels")
        << 2930 << 85 << "out.jpg"
        << "cannot resize " + input +
               ": the result would be 15002 x 15002 pixels, more than 15000 on a side";
    // A quality outside 1 to 100 is refused against the output, before anything is written.
    QTest::newRow("quality 0")
        << 50 << 0 << "out.jpg"
        << "cannot write out.jpg: the JPEG quality must be from 1 to 100 (it is 0)";
    QTest::newRow("quality 101")
        << 50 << 101 << "out.jpeg"
        << "cannot write out.jpeg: the JPEG quality must be from 1 to 100 (it is 101)";
    QTest::newRow("unknown output type")
        << 50 << 85 << "out.psd"
        << "cannot write out.psd: unknown picture type (use .jpg, .jpeg, .jpe, .jfif, .png, .gif, "
           ".bmp, .webp, .tif, .tiff or .avif)";
    // The error names only the output file, not its missing folder.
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
    // No row may leave anything in the output folder.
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
    // -o before -q is refused: the order of the options is fixed.
    QTest::newRow("options swapped")
        << QStringList{"-resize", "200%", "200%", "-o", "out.jpg", "-q", "85", in};
    QTest::newRow("one word more")
        << QStringList{"-resize", "200%", "200%", "-q", "85", "-o", "out.jpg", in, in};
    // An empty output name is a usage error, not a write error.
    QTest::newRow("empty output") << QStringList{"-resize", "200%", "200%", "-q",
                                                 "85",      "-o",   "",     in};
}

void ConverterTest::refusesAnythingButItsCommandLine()
{
    QFETCH(QStringList, args);
    // Default limits; args go to the converter exactly as given.
    const Outcome outcome = runConverter(args);
    // Usage errors exit with 2, apart from the 1 of refused pictures.
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.stdErr,
             QStringLiteral("usage: trovaline-convert -resize P% P% -q Q -o OUTPUT INPUT\n"));
    // out.jpg is relative to the test's working folder; no row may have written it.
    QVERIFY(!QFile::exists(QStringLiteral("out.jpg")));
}

void ConverterTest::convertsWhatOtherReadersShow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QSize>("size");

    // 100 << 10 bytes of "x" after the bitmap's pixels must be ignored.
    QTest::newRow("bitmap with 100 KiB after its pixels")
        << contentOf(dataFile(QStringLiteral("bmp_24bit.bmp"))) + QByteArray(100 << 10, 'x')
        << "a.bmp" << 100 << "out.png" << QSize(150, 103);
    // Flips the low bit of the chunk's last CRC byte.
    QByteArray text = pngChunk("tEXt", "Comment\0hello");
    text[text.size() - 1] = char(text[text.size() - 1] ^ 1);
    QTest::newRow("PNG whose text chunk has a wrong checksum")
        << QByteArray(greyAlphaPng()).insert(33, text) << "a.png" << 100 << "out.png"
        << QSize(4, 4);
    // A 3000 x 3000 screen at 10 % is 300 x 300, though its frame is 1 x 1.
    QTest::newRow("GIF screen over 2048 a side, small frame")
        << gifFile(3000, 3000, 1) << "a.gif" << 10 << "out.png" << QSize(300, 300);
    QTest::newRow("GIF screen of 640 x 480, small frame")
        << gifFile(640, 480, 1) << "a.gif" << 50 << "out.png" << QSize(320, 240);
    // 2400 x 100 at 10 % gives 240 x 10.
    QTest::newRow("animated GIF screen over 2048 a side, small frames")
        << gifFile(2400, 100, 3) << "a.gif" << 10 << "out.gif" << QSize(240, 10);
}

// Sound pictures that other readers show, at the size they declare.
void ConverterTest::convertsWhatOtherReadersShow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inputName);
    QFETCH(int, percent);
    QFETCH(QString, outputName);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(inputName), bytes));
    const QString output = dir.filePath(outputName);
    const Outcome outcome = runConverter(convertArgs(percent, output, dir.filePath(inputName)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    // QImageReader reports the written canvas, which must match the declared size scaled.
    QCOMPARE(QImageReader(output).size(), size);
}

void ConverterTest::keepsTransparentAreas_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRgb>("expected"); // alpha 0: only the alpha counts

    const QRgb clear = qRgba(0, 0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    // In greyAlphaPng, (0, 0) is in the clear half and (3, 3) in the opaque grey one.
    QTest::newRow("grey with alpha to BMP, clear") << greyAlphaPng() << "a.png"
                                                   << "out.bmp" << QPoint(0, 0) << clear;
    QTest::newRow("grey with alpha to BMP, opaque")
        << greyAlphaPng() << "a.png"
        << "out.bmp" << QPoint(3, 3) << qRgb(128, 128, 128);
    // In rleBmpWithSkips, (0, 0) is skipped by the jump, (3, 1) by the line end, (2, 0) is blue
    // and (1, 1) red. Skipped pixels must come out transparent.
    QTest::newRow("run-length jump to PNG") << rleBmpWithSkips() << "a.bmp"
                                            << "out.png" << QPoint(0, 0) << clear;
    QTest::newRow("run-length line end to PNG") << rleBmpWithSkips() << "a.bmp"
                                                << "out.png" << QPoint(3, 1) << clear;
    QTest::newRow("run-length run to PNG") << rleBmpWithSkips() << "a.bmp"
                                           << "out.png" << QPoint(2, 0) << qRgb(0, 0, 255);
    QTest::newRow("run-length run to PNG, other row")
        << rleBmpWithSkips() << "a.bmp"
        << "out.png" << QPoint(1, 1) << qRgb(255, 0, 0);
    // JPEG has no alpha, so the skipped pixel must be white.
    QTest::newRow("run-length jump to JPEG is white") << rleBmpWithSkips() << "a.bmp"
                                                      << "out.jpg" << QPoint(0, 0) << white;
    // A BMP output keeps the skipped pixel transparent too.
    QTest::newRow("run-length line end to BMP") << rleBmpWithSkips() << "a.bmp"
                                                << "out.bmp" << QPoint(3, 1) << clear;
}

// What is transparent in the input stays so where the output can hold it, and is white where
// it cannot.
void ConverterTest::keepsTransparentAreas()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(QPoint, at);
    QFETCH(QRgb, expected);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(inputName), bytes));
    const QString output = dir.filePath(outputName);
    const Outcome outcome = runConverter(convertArgs(100, output, dir.filePath(inputName)));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    QImageReader reader(output);
    reader.setDecideFormatFromContent(true);
    // Converted to ARGB32 so that alpha can be compared for every output format.
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    const QRgb seen = image.pixel(at);
    // Loose enough for JPEG's chroma of a tiny picture, far from black for white.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 48; };
    QVERIFY2(near(qAlpha(seen), qAlpha(expected)),
             qPrintable(QString::number(seen, 16) + QLatin1String(" at that point")));
    // When the expected alpha is 0, the colour underneath is not checked.
    if (qAlpha(expected) != 0) {
        QVERIFY2(near(qRed(seen), qRed(expected)) && near(qGreen(seen), qGreen(expected)) &&
                     near(qBlue(seen), qBlue(expected)),
                 qPrintable(QString::number(seen, 16) + QLatin1String(" at that point")));
    }
}

void ConverterTest::refusesWithATrueReason_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("message");

    // A stray "x" at offset 2 breaks the marker chain right after the start marker: damaged, not
    // incomplete.
    QTest::newRow("JPEG with a stray byte after its start")
        << QByteArray(contentOf(dataFile(QStringLiteral("photo_eiffel_512.jpg")))).insert(2, 'x')
        << "a.jpg"
        << "cannot read a.jpg: the picture is damaged";
    const QByteArray progressive = contentOf(dataFile(QStringLiteral("jpeg_progressive.jpg")));
    // progressionCutShort keeps 4 or 9 scans and closes with an end marker. The structure ends
    // cleanly, yet the data is incomplete.
    QTest::newRow("progressive JPEG closed after 4 of its 10 scans")
        << progressionCutShort(progressive, 4) << "a.jpg"
        << "cannot read a.jpg: the picture data is incomplete";
    QTest::newRow("progressive JPEG closed after 9 of its 10 scans")
        << progressionCutShort(progressive, 9) << "a.jpg"
        << "cannot read a.jpg: the picture data is incomplete";
    QByteArray palette = contentOf(dataFile(QStringLiteral("png_palette_8bit.png")));
    const qsizetype plte = palette.indexOf("PLTE");
    // Flips a bit in the first byte of the palette's data without fixing its CRC. Unlike the text
    // chunk above, this one must be refused.
    palette[plte + 4] = char(palette[plte + 4] ^ 1);
    QTest::newRow("PNG whose palette has a wrong checksum")
        << palette << "a.png"
        << "cannot read a.png: the picture is damaged (checksum error)";
}

void ConverterTest::refusesWithATrueReason()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inputName);
    QFETCH(QString, message);
    QTemporaryDir in;
    QTemporaryDir out;
    QVERIFY(writeFile(in.filePath(inputName), bytes));
    // The memory cap is on, at 50 % to a JPEG.
    const Outcome outcome = runConverter(
        convertArgs(50, out.filePath(QStringLiteral("out.jpg")), in.filePath(inputName)), true);
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr, message + QLatin1Char('\n'));
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::namesWhatItDoesNotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("message");

    // What each format's first bytes are, then filler: the report is made before any decoder.
    const QByteArray filler(64, '\x01');
    // Three zero bytes and one byte of size make a big-endian box size of 8 plus the brands, which
    // fits while the brands are under 248 bytes.
    const auto ftyp = [&](const QByteArray &brands) {
        return QByteArray(3, '\0') + char(8 + brands.size()) + "ftyp" + brands + filler;
    };
    // The common ending of messages for formats that are recognised but not read.
    const QString notRead = QStringLiteral(", which this converter does not read");
    // A RIFF that says WAVE is not WebP, so it gets the plain not-a-picture line.
    QTest::newRow("RIFF that is no WebP (a WAV)")
        << QByteArrayLiteral("RIFF\x40\0\0\0WAVEfmt ") + filler << "sound.wav"
        << "out.png"
        << "cannot read sound.wav: not a JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF picture";
    QTest::newRow("MP4 video")
        << ftyp(QByteArrayLiteral("isom\0\0\2\0isomiso2mp41")) << "clip.mp4"
        << "out.jpg"
        << "cannot read clip.mp4: it is a video or other MP4 file, not a JPEG, "
           "PNG, GIF, BMP, WebP, TIFF or AVIF picture";
    // Too short for the reader of AVIF and HEIC to tell them: not "one it does not read".
    QTest::newRow("AVIF cut inside its first box")
        << QByteArrayLiteral("\0\0\0\x18"
                             "ftypavif")
        << "a.avif"
        << "out.jpg"
        << "cannot read a.avif: the picture data is incomplete";
    QTest::newRow("JPEG 2000") << QByteArrayLiteral("\0\0\0\x0CjP  \r\n\x87\n") + filler << "a.jp2"
                               << "out.jpg"
                               << "cannot read a.jp2: it is a JPEG 2000 picture" + notRead;
    QTest::newRow("JPEG XL codestream") << QByteArray("\xFF\x0A") + filler << "a.jxl"
                                        << "out.jpg"
                                        << "cannot read a.jxl: it is a JPEG XL picture" + notRead;
    QTest::newRow("Photoshop") << QByteArrayLiteral("8BPS\0\1") + filler << "a.psd"
                               << "out.jpg"
                               << "cannot read a.psd: it is a Photoshop (PSD) picture" + notRead;
    // A byte-order mark and an XML declaration come before the svg element.
    QTest::newRow("SVG after an XML declaration")
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<svg width=\"10\"/>\n") << "logo.svg"
        << "out.png"
        << "cannot read logo.svg: it is an SVG drawing" + notRead;
    QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") + filler << "scan.pdf"
                         << "out.jpg"
                         << "cannot read scan.pdf: it is a PDF document, not a JPEG, PNG, GIF, "
                            "BMP, WebP, TIFF or AVIF picture";
    // The unknown .doc output is never mentioned: the input is judged first.
    QTest::newRow("text, to an unknown output type")
        << QByteArray("Shopping: bread, milk, caf\xC3\xA9\n") << "notes.txt"
        << "notes.doc"
        << "cannot read notes.txt: it is text, not a JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF "
           "picture";
    QTest::newRow("unrecognised bytes")
        << QByteArrayLiteral("\x00\x01\x02\x03\xFE\xFD") + filler << "a.bin"
        << "out.jpg"
        << "cannot read a.bin: not a JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF picture";
}

// An input in a format the converter does not read is named for what it is, and before
// anything about the output.
void ConverterTest::namesWhatItDoesNotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QTemporaryDir in;
    QTemporaryDir out;
    QVERIFY(writeFile(in.filePath(inputName), bytes));
    const Outcome outcome =
        runConverter(convertArgs(50, out.filePath(outputName), in.filePath(inputName)));
    QCOMPARE(outcome.exitCode, 1);
    // The whole line must match exactly.
    QCOMPARE(outcome.stdErr, message + QLatin1Char('\n'));
    // Nothing written: the refusal comes before any output.
    QCOMPARE(entriesOf(out.path()), QStringList());
}

void ConverterTest::namesTheFileAsTheSystemDoes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // The messages are what the system's errors for a non-folder path part and a symbolic link
    // loop read as. A FIFO is refused as not a regular file.
    QTest::newRow("name with a slash after it")
        << "slash"
        << "cannot read in.jpg: a part of its path is not a folder";
    QTest::newRow("link to itself") << "loop"
                                    << "cannot read loop.jpg: too many levels of symbolic links";
    QTest::newRow("FIFO, refused without waiting for a writer")
        << "fifo"
        << "cannot read pipe.jpg: it is not a regular file";
}

void ConverterTest::namesTheFileAsTheSystemDoes()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString input;
    if (kind == QLatin1String("slash")) {
        QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_eiffel_512.jpg")),
                            dir.filePath(QStringLiteral("in.jpg"))));
        // A trailing slash after a regular file's name.
        input = dir.filePath(QStringLiteral("in.jpg/"));
    } else if (kind == QLatin1String("loop")) {
        input = dir.filePath(QStringLiteral("loop.jpg"));
        // QFile::link makes a symbolic link to its own path, so opening it loops.
        QVERIFY(QFile::link(input, input));
    } else {
        input = dir.filePath(QStringLiteral("pipe.jpg"));
        // A FIFO with mode 0600. Opening it for reading would block until a writer appears.
        QCOMPARE(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
    }
    Limits limits;
    // 5 s: a converter that opened the FIFO to read would still be waiting.
    limits.timeoutMs = 5000;
    const Outcome outcome =
        runConverter(convertArgs(50, dir.filePath(QStringLiteral("out.jpg")), input), limits);
    // Unfinished means the converter blocked on the FIFO.
    QVERIFY2(outcome.finished, "still waiting");
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.stdErr, message + QLatin1Char('\n'));
}

// Once the whole output is in place under its name, a folder that cannot be synced does not
// make the conversion a failure.
void ConverterTest::folderSyncFailureIsNoFailure()
{
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.png"));
    QProcessEnvironment extra;
    // The build supplies the preloaded library as TROVALINE_FAIL_FOLDER_FSYNC; the test expects it
    // to make syncing the folder fail.
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TROVALINE_FAIL_FOLDER_FSYNC));
    // verify_asan_link_order=0 lets an AddressSanitizer build start with another library preloaded
    // ahead of its runtime.
    extra.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    const Outcome outcome = runConverterWith(
        convertArgs(50, output, dataFile(QStringLiteral("photo_eiffel_512.jpg"))), extra);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.stdErr));
    // The output must be complete and readable at the expected size.
    QCOMPARE(QImageReader(output).size(), QSize(256, 256));
}

void ConverterTest::neverOverwritesItsInput()
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_eiffel_512.jpg")), input));
    const QByteArray before = contentOf(input);
    // "./photo.jpg" names the same file by another path, so a plain string comparison would not
    // see they match.
    const QString sameFileOtherName = dir.filePath(QStringLiteral("./photo.jpg"));

    const Outcome outcome = runConverter(convertArgs(50, sameFileOtherName, input));
    QCOMPARE(outcome.exitCode, 1);
    verifyOneLine(outcome.stdErr);
    // The refusal names the output by its file name alone.
    QVERIFY(outcome.stdErr.startsWith(QStringLiteral("cannot write photo.jpg: it is the input")));
    // The input is unchanged, byte for byte.
    QCOMPARE(contentOf(input), before);
    // No temporary file is left beside it.
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("photo.jpg")});
}

void ConverterTest::failureLeavesAnExistingOutputAlone()
{
    // The truncated photo fails only while its pixels are being written out.
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("out.jpg"));
    // An earlier result already sits where the output will go.
    QFile old(output);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier result");
    old.close();

    const Outcome outcome = runConverter(
        convertArgs(50, output, dataFile(QStringLiteral("hostile_truncated_50pct.jpg"))));
    QCOMPARE(outcome.exitCode, 1);
    // The failed run leaves the earlier file's content untouched.
    QCOMPARE(contentOf(output), QByteArray("earlier result"));
    // And no temporary file beside it.
    QCOMPARE(entriesOf(out.path()), QStringList{QStringLiteral("out.jpg")});
}

void ConverterTest::interruptionLeavesNoPartialFile_data()
{
    QTest::addColumn<bool>("named");
    // The default path: the output is written without a name until it is complete.
    QTest::newRow("unnamed file") << false;
    // Where the file system has no unnamed files.
    QTest::newRow("named temporary file") << true;
}

void ConverterTest::interruptionLeavesNoPartialFile()
{
    QFETCH(bool, named);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("big.png"));
    QProcess process;
    if (named) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // TROVALINE_NO_TMPFILE makes the converter write through a named temporary file, as the
        // row comment describes.
        environment.insert(QStringLiteral("TROVALINE_NO_TMPFILE"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    // A 15000 x 10000 PNG takes seconds to write: long enough to be caught in the middle.
    process.start(converterPath(),
                  convertArgs(2500, output, dataFile(QStringLiteral("photo_coffee_600x400.png"))));
    // Polls for up to 20 s until the converter holds a file open in the folder, so the signal
    // lands mid-write.
    QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(process.processId(), out.path()), 20000);
    // An unnamed file leaves no entry; the named temporary file shows as one.
    QCOMPARE(entriesOf(out.path()).size(), named ? 1 : 0);
    // terminate sends SIGTERM, which the converter can catch.
    process.terminate();
    QVERIFY(process.waitForFinished(20000));
    // CrashExit means the process ended through the signal rather than by exiting.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // Even the named temporary file is gone.
    QCOMPARE(entriesOf(out.path()), QStringList());
}

// SIGKILL cannot be handled: only a file without a name until it is complete leaves nothing
// behind. The earlier output stays whole, and so does an unrelated file.
void ConverterTest::killAtAnyMomentLeavesOnlyEarlierFiles()
{
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("big.bmp"));
    // An unrelated file that every kill must leave alone.
    QVERIFY(writeFile(out.filePath(QStringLiteral("notes.txt")), "mine"));
    // 600 x 400 at 700 % is 4200 x 2800, a large uncompressed bitmap.
    const QStringList args =
        convertArgs(700, output, dataFile(QStringLiteral("photo_coffee_600x400.png")));
    QElapsedTimer clock;
    clock.start();
    const Outcome first = runConverter(args);
    // The time of one whole run sets how the kill moments are spread.
    const qint64 whole = clock.elapsed();
    QVERIFY2(first.exitCode == 0, qPrintable(first.stdErr));
    const QByteArray earlier = contentOf(output);
    const QStringList before = entriesOf(out.path());

    // Twenty kills, at i / 20 of that time. A 2000 ms run is killed after 0, 100, and so on up to
    // 1900 ms.
    for (int i = 0; i < 20; ++i) {
        QProcess process;
        process.start(converterPath(), args);
        // waitForStarted makes sure the process exists before the sleep is timed.
        QVERIFY(process.waitForStarted());
        QTest::qSleep(int(whole * i / 20));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(20000));
        // After every kill the entries are those after the first run: the BMP and notes.txt, and
        // no temporary file.
        QCOMPARE(entriesOf(out.path()), before);
        // The earlier output stays whole; a failure message gives the number of the attempt.
        QVERIFY2(contentOf(output) == earlier, qPrintable(QString::number(i)));
    }
}

void ConverterTest::inputCutShortWhileReadIsReported()
{
    QTemporaryDir in;
    QTemporaryDir out;
    const QString input = in.filePath(QStringLiteral("coffee.png"));
    // A copy, so that the test can truncate it.
    QVERIFY(QFile::copy(dataFile(QStringLiteral("photo_coffee_600x400.png")), input));
    const QString output = out.filePath(QStringLiteral("big.png"));
    QProcess process;
    // The input's rows are read as the large output is written, so cutting it then is met.
    process.start(converterPath(), convertArgs(2500, output, input));
    // Waits until the output is being written, so the input is being read too.
    QTRY_VERIFY_WITH_TIMEOUT(isWritingInto(process.processId(), out.path()), 20000);
    // Truncates the input to zero bytes while the converter is mid-conversion.
    QVERIFY(QFile::resize(input, 0));
    QVERIFY(process.waitForFinished(60000));
    // The run must end with a normal exit and code 1, not a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("cannot read coffee.png: the file was changed by another program "
                            "while it was read\n"));
    // No partial output is left.
    QCOMPARE(entriesOf(out.path()), QStringList());
}

// QTEST_MAIN makes main run every slot in turn. The moc include that follows supplies the Q_OBJECT
// code for a class defined in this .cpp file.
QTEST_MAIN(ConverterTest)
#include "converter_test.moc"
