#include "batch/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>
#include <span>
#include <vector>

#include <QFile>
#include <QFileInfo>

namespace {

using Table = std::array<int, 64>;

// ITU T.81 Annex K.1, the tables libjpeg scales, in natural order.
constexpr Table kLuma = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr Table kChroma = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// libjpeg's scaling of a quality to a percentage of the standard tables, and of a table by it:
// rounded, at least 1, and at most 255 when the file is to stay baseline (the usual case), else
// at most 32767 (cjpeg's default, which writes 16-bit tables below quality 25).
Table scaled(const Table &standard, int quality, int maxValue)
{
    const int percent = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    Table table{};
    for (std::size_t i = 0; i < 64; ++i) {
        table[i] = std::clamp((standard[i] * percent + 50) / 100, 1, maxValue);
    }
    return table;
}

constexpr int kBaselineMax = 255;
constexpr int kExtendedMax = 32767;

struct Standard
{
    std::array<Table, 101> luma;
    std::array<Table, 101> chroma;
    std::array<Table, 101> lumaExtended;
    std::array<Table, 101> chromaExtended;
};

const Standard &standardTables()
{
    static const Standard standard = [] {
        Standard s{};
        for (int q = 1; q <= 100; ++q) {
            s.luma[std::size_t(q)] = scaled(kLuma, q, kBaselineMax);
            s.chroma[std::size_t(q)] = scaled(kChroma, q, kBaselineMax);
            s.lumaExtended[std::size_t(q)] = scaled(kLuma, q, kExtendedMax);
            s.chromaExtended[std::size_t(q)] = scaled(kChroma, q, kExtendedMax);
        }
        return s;
    }();
    return standard;
}

Table valuesOf(const picture::QuantTable &table)
{
    Table values{};
    std::copy(table.values.begin(), table.values.end(), values.begin());
    return values;
}

long long sumOf(const Table &table)
{
    return std::accumulate(table.begin(), table.end(), 0LL);
}

long long distance(const Table &a, const Table &b)
{
    long long d = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        d += std::abs(a[i] - b[i]);
    }
    return d;
}

// The quality whose standard luma table the file holds; chroma decides between qualities (or
// between baseline and 16-bit scaling) that give the same luma table.
std::optional<int> exactQuality(const Table &luma, const Table *chroma)
{
    const Standard &s = standardTables();
    std::optional<int> best;
    long long bestDistance = 0;
    for (int q = 1; q <= 100; ++q) {
        const std::size_t i = std::size_t(q);
        for (const auto &[l, c] : {std::pair{&s.luma[i], &s.chroma[i]},
                                   std::pair{&s.lumaExtended[i], &s.chromaExtended[i]}}) {
            if (*l != luma) {
                continue;
            }
            const long long d = chroma ? distance(*chroma, *c) : 0;
            // Ties go to the higher quality, which costs bytes rather than the picture.
            if (!best || d <= bestDistance) {
                best = q;
                bestDistance = d;
            }
        }
    }
    return best;
}

// Tables no IJG quality makes: the lowest quality whose standard tables are at least as fine
// as the file's, in all their values added up or in four far apart.
int closestQuality(const Table &luma, const Table *chroma)
{
    const Standard &s = standardTables();
    const auto probes = [](const Table &l, const Table *c) {
        return l[2] + l[53] + (c ? (*c)[0] + (*c)[63] : 0);
    };
    const long long total = sumOf(luma) + (chroma ? sumOf(*chroma) : 0);
    const int probe = probes(luma, chroma);
    for (int q = 1; q < 100; ++q) {
        const std::size_t i = std::size_t(q);
        const Table *standardChroma = chroma ? &s.chroma[i] : nullptr;
        const long long standardTotal =
            sumOf(s.luma[i]) + (standardChroma ? sumOf(*standardChroma) : 0);
        if (total >= standardTotal || probe >= probes(s.luma[i], standardChroma)) {
            return q;
        }
    }
    return 100;
}

} // namespace

std::optional<int> jpegQualityFromTables(const picture::Layout &layout)
{
    const auto table = [&](std::size_t component) -> const picture::QuantTable * {
        if (component >= layout.quantSelectors.size())
            return nullptr;
        const std::uint8_t id = layout.quantSelectors[component];
        return id < layout.quantTables.size() && layout.quantTables[id].defined
                   ? &layout.quantTables[id]
                   : nullptr;
    };
    const picture::QuantTable *lumaTable = table(0);
    if (!lumaTable) {
        return std::nullopt;
    }
    const Table luma = valuesOf(*lumaTable);
    // Chroma is the second component's table where it has one of its own: not in a grey
    // picture, nor where every component shares one table (RGB or CMYK stored as is). A
    // progressive file may define it only after its first scan, where it is not read.
    std::optional<Table> chroma;
    const picture::QuantTable *chromaTable = table(1);
    if (chromaTable && layout.quantSelectors[1] != layout.quantSelectors[0]) {
        chroma = valuesOf(*chromaTable);
    }
    const Table *c = chroma ? &*chroma : nullptr;
    if (const std::optional<int> exact = exactQuality(luma, c)) {
        return exact;
    }
    return closestQuality(luma, c);
}

std::optional<int> jpegFileQuality(const QString &path)
{
    // Only a plain file: opening a FIFO would wait for a writer.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The tables come before the first scan, mostly within the first few kilobytes; EXIF with
    // a preview or an ICC profile can put them up to a few hundred further. Read on only as
    // far as the header goes, and no further than any real header.
    constexpr qint64 kFirstRead = 64 * 1024;
    constexpr qint64 kMostRead = 16 * 1024 * 1024;
    QByteArray head;
    for (qint64 want = kFirstRead;; want *= 4) {
        const QByteArray more = file.read(std::min(want, kMostRead) - head.size());
        head += more;
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t *>(head.constData()), std::size_t(head.size()));
        picture::Layout layout;
        const picture::HeaderRead read = picture::readJpegHeader(bytes, layout);
        if (read == picture::HeaderRead::Complete) {
            return jpegQualityFromTables(layout);
        }
        if (read == picture::HeaderRead::Damaged || more.isEmpty() || head.size() >= kMostRead) {
            return std::nullopt;
        }
    }
}
