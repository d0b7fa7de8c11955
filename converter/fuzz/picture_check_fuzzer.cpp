// The structure check of JPEG, PNG and GIF on arbitrary bytes. Besides not crashing, an
// accepted layout must be consistent with the bytes it was read from.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "picture_check.h"

namespace {

// The converter walks the data only of pictures within its limits; so does the harness,
// with a smaller bound that keeps each run quick.
constexpr long long kMaxCheckedPixels = 1 << 22;

void checkLayout(picture::Kind kind, std::span<const std::uint8_t> data, const picture::Layout &l)
{
    FUZZ_CHECK(l.width > 0 && l.height > 0);
    switch (kind) {
    case picture::Kind::Jpeg:
        FUZZ_CHECK(l.scans >= 1);
        FUZZ_CHECK(l.components >= 1);
        FUZZ_CHECK(l.width <= 0xFFFF && l.height <= 0xFFFF);
        FUZZ_CHECK(l.coefficientBytes >= std::uint64_t(l.components) * 128);
        break;
    case picture::Kind::Png: {
        FUZZ_CHECK(picture::pngPixelBits(l) > 0);
        FUZZ_CHECK(!l.idat.empty());
        std::size_t end = 8;
        for (const picture::Range &r : l.idat) {
            FUZZ_CHECK(r.offset >= end && r.offset <= data.size() &&
                       r.size <= data.size() - r.offset);
            end = r.offset + r.size;
        }
        for (const picture::Range &r : l.dropped) {
            FUZZ_CHECK(r.offset >= 8 && r.offset <= data.size() &&
                       r.size <= data.size() - r.offset && r.size >= 12);
            for (const picture::Range &idat : l.idat) {
                FUZZ_CHECK(idat.offset + idat.size <= r.offset || idat.offset >= r.offset + r.size);
            }
        }
        break;
    }
    case picture::Kind::Gif:
        FUZZ_CHECK(!l.frames.empty());
        for (const picture::GifFrame &f : l.frames) {
            FUZZ_CHECK(f.left + f.width <= l.width && f.top + f.height <= l.height);
            FUZZ_CHECK(f.minCodeSize >= 1 && f.minCodeSize <= 11);
            FUZZ_CHECK(f.dataOffset < data.size());
        }
        break;
    }
}

// The quantisation tables a JPEG walk reports, whatever the bytes: the precision a DQT
// segment can state and values within it; once the frame is read, one table number for each
// component.
void checkQuantTables(const picture::Layout &l, bool frameRead)
{
    for (const picture::QuantTable &table : l.quantTables) {
        if (!table.defined) {
            continue;
        }
        FUZZ_CHECK(table.precision == 8 || table.precision == 16);
        for (const std::uint16_t value : table.values) {
            FUZZ_CHECK(table.precision == 16 || value <= 255);
        }
    }
    FUZZ_CHECK(!frameRead || l.quantSelectors.size() == std::size_t(l.components));
}

bool sameTables(const picture::Layout &a, const picture::Layout &b)
{
    for (std::size_t i = 0; i < a.quantTables.size(); ++i) {
        const picture::QuantTable &x = a.quantTables[i];
        const picture::QuantTable &y = b.quantTables[i];
        if (x.defined != y.defined ||
            (x.defined && (x.precision != y.precision || x.values != y.values))) {
            return false;
        }
    }
    return a.quantSelectors == b.quantSelectors;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    // The header walk (Smart-Detect's) stops at the first scan; it sees what the whole walk
    // sees up to there.
    picture::Layout header;
    const picture::HeaderRead headerRead = picture::readJpegHeader(data, header);
    checkQuantTables(header, headerRead == picture::HeaderRead::Complete);
    if (headerRead == picture::HeaderRead::Complete) {
        FUZZ_CHECK(header.components >= 1 && header.scans == 0);
    }
    for (const picture::Kind kind : {picture::Kind::Jpeg, picture::Kind::Png, picture::Kind::Gif}) {
        picture::Layout layout;
        if (!picture::readLayout(kind, data, layout).empty()) {
            continue;
        }
        checkLayout(kind, data, layout);
        if (kind == picture::Kind::Jpeg) {
            checkQuantTables(layout, true);
            FUZZ_CHECK(headerRead == picture::HeaderRead::Complete && sameTables(header, layout));
        }
        // Reading again gives the same answer.
        picture::Layout again;
        FUZZ_CHECK(picture::readLayout(kind, data, again).empty());
        FUZZ_CHECK(again.width == layout.width && again.height == layout.height &&
                   again.scans == layout.scans && again.frames.size() == layout.frames.size());
        if (layout.width * layout.height <= kMaxCheckedPixels) {
            picture::checkData(kind, data, layout, layout.frames.size());
        }
    }
    return 0;
}
