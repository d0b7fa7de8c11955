/*
 * Reads and writes BMP pictures held in memory. parse works out a Layout from the file and info
 * headers alone; readHeader hands on its Header, and decode goes further. decode cuts the palette
 * to what the file holds and checks that the pixel rows are there. It then picks 3 or 4 bands,
 * allocates the output and passes it to decodeRows or decodeRle. Writing is split so that a caller
 * can stream rows: encodeHeader appends the headers, encodeRow appends one padded row, and
 * encodedRowOffset gives where any row lands in the file. Each failure returns false with a text
 * in error.
 */
#include "bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>

namespace bmp {
namespace {

// Values of the header's compression field. The alpha bitfields variant also carries a fourth
// mask.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;

// The file header is 14 bytes, the info header 40 and the V4 header 108. encodeHeader writes the
// V4 header only for RGBA.
constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kInfoHeaderSize = 40;
constexpr std::uint64_t kV4HeaderSize = 108;
// Every size field of the format is 32 bits wide, so nothing larger can be a real bitmap.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;
constexpr std::int32_t kPixelsPerMetre = 2835; // 72 dpi

const char *const kNotBmp = "not a BMP picture";
const char *const kCorrupt = "corrupt BMP header";
const char *const kIncomplete = "the picture data is incomplete";
const char *const kTooLarge = "the picture is too large";

// Little-endian loads; callers check the bounds first.
std::uint32_t load16(const std::uint8_t *p)
{
    // Loads little-endian: the bytes 0x34 0x12 give 0x1234.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
}

std::uint32_t load32(const std::uint8_t *p)
{
    return load16(p) | (load16(p + 2) << 16);
}

// at is an absolute offset in the file, and the caller must have checked that data holds the bytes
// there.
std::uint32_t u16(std::span<const std::uint8_t> d, std::uint64_t at)
{
    return load16(d.data() + at);
}

std::uint32_t u32(std::span<const std::uint8_t> d, std::uint64_t at)
{
    return load32(d.data() + at);
}

std::int32_t i32(std::span<const std::uint8_t> d, std::uint64_t at)
{
    return static_cast<std::int32_t>(u32(d, at));
}

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // shift is the mask's count of trailing zeros, and max is the mask moved down by it. For
    // example, 0x03E0 gives shift 5 and max 31.
    explicit Channel(std::uint32_t m = 0)
        : mask(m)
        , shift(m ? std::countr_zero(m) : 0)
        , max(m ? m >> std::countr_zero(m) : 0)
    {
    }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        // A zero mask, such as an absent alpha mask, always yields 0.
        if (max == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (max == 255)
            return static_cast<std::uint8_t>(v);
        // Rounded so that the largest value maps to 255 whatever the mask width.
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

// Everything decode() needs, worked out from the headers alone.
struct Layout
{
    Header header;
    std::uint32_t compression = kRgb;
    std::uint64_t headerEnd = 0;   // where a palette would start
    std::uint64_t pixelOffset = 0; // from the file header, not yet checked against the file
    std::uint64_t stride = 0;      // bytes per stored row, padded to 4
    // Palette entries take 4 bytes (BGR plus one unused byte), except after a 12-byte header,
    // where they take 3.
    unsigned paletteEntrySize = 4;
    // How many palette entries the header asks for. decode later cuts this to what fits before the
    // pixels.
    std::uint32_t paletteWanted = 0;
    std::array<std::uint32_t, 4> masks{}; // r, g, b, a; used for 16 and 32 bits
    // True where a fourth channel exists. Whether any pixel actually uses it is decided by
    // anyAlpha.
    bool alphaPossible = false;
};

// Always returns false, so a caller can write return fail(error, ...).
bool fail(std::string &error, const char *reason)
{
    error = reason;
    return false;
}

bool parse(std::span<const std::uint8_t> data, Layout &l, std::string &error)
{
    if (!looksLikeBmp(data))
        return fail(error, kNotBmp);
    // Reading the DIB header size at offset 14 needs 18 bytes.
    if (data.size() < kFileHeaderSize + 4)
        return fail(error, kCorrupt);

    // The header size tells the variant apart. A 12-byte header stores unsigned 16-bit width and
    // height and has no compression or colour-count fields.
    const std::uint32_t dibSize = u32(data, 14);
    const bool core = dibSize == 12;
    // OS/2 2.x headers: the first fields match Windows, the compression codes above 2 do not.
    const bool os2 = dibSize == 16 || dibSize == 64;
    const bool windows =
        dibSize == 40 || dibSize == 52 || dibSize == 56 || dibSize == 108 || dibSize == 124;
    if (!core && !os2 && !windows)
        return fail(error, dibSize < 12 ? kCorrupt : "unsupported BMP version");
    l.headerEnd = kFileHeaderSize + dibSize;
    if (data.size() < l.headerEnd)
        return fail(error, kCorrupt);

    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned bitCount = 0;
    std::uint32_t clrUsed = 0;
    l.compression = kRgb;
    if (core) {
        width = u16(data, 18);
        height = u16(data, 20);
        bitCount = u16(data, 24);
        l.paletteEntrySize = 3;
    } else {
        width = i32(data, 18);
        height = i32(data, 22);
        bitCount = u16(data, 28);
        // A 16-byte OS/2 header ends before the compression field, so it stays uncompressed RGB.
        if (dibSize >= 20)
            l.compression = u32(data, 30);
        // clrUsed lies at offset 46, which only headers of 36 bytes or more reach.
        if (dibSize >= 36)
            clrUsed = u32(data, 46);
        l.paletteEntrySize = 4;
    }

    const std::uint32_t c = l.compression;
    // Codes 3 and 6 mean bitfields only in Windows headers. For an OS/2 header they fall through
    // to the unsupported-compression failure.
    const bool bitfields = !os2 && (c == kBitfields || c == kAlphaBitfields);
    if (c != kRgb && c != kRle8 && c != kRle4 && !bitfields)
        return fail(error, "unsupported BMP compression");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return fail(error, "unsupported BMP bit depth");
    if (core && bitCount == 16)
        return fail(error, "unsupported BMP bit depth");
    // Each run-length code fits only its own depth, and bitfields fit only 16 or 32 bits.
    if ((c == kRle8 && bitCount != 8) || (c == kRle4 && bitCount != 4) ||
        (bitfields && bitCount != 16 && bitCount != 32))
        return fail(error, kCorrupt);

    // A negative height marks rows stored from the top down.
    l.header.topDown = height < 0;
    height = height < 0 ? -height : height; // 64-bit, so INT32_MIN cannot overflow
    if (width <= 0 || height <= 0)
        return fail(error, kCorrupt);

    l.masks = {};
    if (bitfields) {
        // Headers of 52 bytes or more hold the masks at 54, 58 and 62, and from 56 bytes the alpha
        // mask at 66.
        if (dibSize >= 52) {
            l.masks = {u32(data, 54), u32(data, 58), u32(data, 62), 0};
            if (dibSize >= 56)
                l.masks[3] = u32(data, 66);
        } else {
            // A plain info header keeps its masks right after it.
            const std::uint64_t count = c == kAlphaBitfields ? 4 : 3;
            if (data.size() < l.headerEnd + 4 * count)
                return fail(error, kCorrupt);
            for (std::uint64_t i = 0; i < count; ++i)
                l.masks[i] = u32(data, l.headerEnd + 4 * i);
            // headerEnd moves past the masks, so that the palette and pixel-offset checks start
            // after them.
            l.headerEnd += 4 * count;
        }
        const std::uint32_t all = bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        const auto [r, g, b, a] = l.masks;
        // The colour masks must be non-zero, fit the pixel width and never overlap one another or
        // alpha. For example, 16-bit 0xF800, 0x07E0, 0x001F passes.
        if (r == 0 || g == 0 || b == 0 || ((r | g | b | a) & ~all) != 0 || (r & g) || (r & b) ||
            (g & b) || (a & (r | g | b)))
            return fail(error, kCorrupt);
    } else if (bitCount == 16) {
        // Uncompressed 16-bit pixels use 5 bits each for red, green and blue.
        l.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (bitCount == 32) {
        // The fourth byte may hold alpha; decode() looks at it.
        l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }

    // Rows are padded to whole 32-bit words. For example, width 3 at 24 bits gives (72 + 31) / 32
    // * 4 = 12 bytes.
    l.stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
    // Dividing instead of multiplying keeps the test itself from overflowing. Pixel data larger
    // than a 32-bit size is refused.
    if (l.stride > kMaxFileSize / static_cast<std::uint64_t>(height))
        return fail(error, kTooLarge);

    l.pixelOffset = u32(data, 10);
    // The pixels may not start inside the headers or masks. decode relies on this to keep its
    // palette room from going negative.
    if (l.pixelOffset < l.headerEnd)
        return fail(error, kCorrupt);

    if (bitCount <= 8) {
        // A count of 0 means the full 2^bits. Larger counts are cut: 8 bits with clrUsed 300 gives
        // 256.
        const std::uint32_t full = 1u << bitCount;
        l.paletteWanted = clrUsed == 0 ? full : std::min(clrUsed, full);
    }

    l.alphaPossible = (bitfields && l.masks[3] != 0) || (c == kRgb && bitCount == 32);
    l.header.width = static_cast<int>(width);
    l.header.height = static_cast<int>(height);
    l.header.bitCount = static_cast<int>(bitCount);
    // BI_RGB only may carry alpha; whether it does is known once the pixels are read.
    l.header.hasAlpha = bitfields && l.masks[3] != 0;
    l.header.runLength = c == kRle8 || c == kRle4;
    // For run-length data the whole buffer counts as read. Otherwise it runs to the end of the
    // last row, capped at what was given.
    l.header.bytesRead = l.header.runLength
                             ? data.size()
                             : std::min<std::uint64_t>(
                                   data.size(), l.pixelOffset + l.stride * std::uint64_t(height));
    return true;
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// Writes a palette colour; an index beyond the palette fails instead of reading past it.
struct PaletteWriter
{
    const Palette &palette;
    unsigned count;

    bool operator()(unsigned index, std::uint8_t *out) const
    {
        if (index >= count)
            return false;
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        return true;
    }
};

const char *const kBadIndex = "the picture uses a colour outside its palette";

// True when some pixel has a non-zero alpha value, so that the picture needs an alpha band.
bool anyAlpha(std::span<const std::uint8_t> data, const Layout &l)
{
    const auto &h = l.header;
    const std::uint32_t alphaMask = l.masks[3];
    for (int y = 0; y < h.height; ++y) {
        const std::uint8_t *row = data.data() + l.pixelOffset + l.stride * std::uint64_t(y);
        for (int x = 0; x < h.width; ++x) {
            const std::uint32_t px = h.bitCount == 16 ? load16(row + 2 * x) : load32(row + 4 * x);
            // A single pixel with a non-zero alpha field is enough for 4 bands. For 32-bit BI_RGB
            // this field is the fourth byte.
            if (px & alphaMask)
                return true;
        }
    }
    return false;
}

// Copies uncompressed rows into image, which must already hold width * height * bands bytes.
// Stored rows are turned around unless the picture is top-down.
bool decodeRows(std::span<const std::uint8_t> data, const Layout &l, const PaletteWriter &pal,
                Image &image, std::string &error)
{
    const auto &h = l.header;
    const int bands = image.bands;
    const std::uint64_t outStride = std::uint64_t(h.width) * bands;
    const Channel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]), a(l.masks[3]);
    for (int y = 0; y < h.height; ++y) {
        const std::uint8_t *src = data.data() + l.pixelOffset + l.stride * std::uint64_t(y);
        // A bottom-up picture of height 4 puts stored row 0 at output row 3.
        const int outRow = h.topDown ? y : h.height - 1 - y;
        std::uint8_t *dst = image.pixels.data() + outStride * std::uint64_t(outRow);
        switch (h.bitCount) {
        case 1:
        case 4:
        case 8: {
            const int bits = h.bitCount;
            const unsigned valueMask = (1u << bits) - 1;
            for (int x = 0; x < h.width; ++x, dst += bands) {
                const std::uint64_t bit = std::uint64_t(x) * bits;
                // Pixels are packed from the high bits down. At 4 bits, x = 0 gives shift 4 (high
                // nibble) and x = 1 gives shift 0. At 1 bit, x = 3 gives shift 4.
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                if (!pal((src[bit / 8] >> shift) & valueMask, dst))
                    return fail(error, kBadIndex);
            }
            break;
        }
        case 16:
        case 32:
            for (int x = 0; x < h.width; ++x, dst += bands) {
                const std::uint32_t px =
                    h.bitCount == 16 ? load16(src + 2 * x) : load32(src + 4 * x);
                dst[0] = r(px);
                dst[1] = g(px);
                dst[2] = b(px);
                // With 3 bands the alpha field is dropped.
                if (bands == 4)
                    dst[3] = a(px);
            }
            break;
        case 24:
            // Stored as blue, green, red, and written out as red, green, blue.
            for (int x = 0; x < h.width; ++x, src += 3, dst += bands) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        }
    }
    return true;
}

// Run-length coded 8- and 4-bit pictures, into RGBA. Pixels the runs skip (by a jump, the end
// of a line or of the picture) stay transparent, as other readers show them.
bool decodeRle(std::span<const std::uint8_t> data, const Layout &l, const PaletteWriter &pal,
               Image &image, std::string &error)
{
    const auto &h = l.header;
    const bool four = l.compression == kRle4;
    const std::uint64_t outStride = std::uint64_t(h.width) * 4;
    std::uint64_t pos = l.pixelOffset;
    const std::uint64_t end = data.size();
    std::int64_t x = 0;
    std::int64_t y = 0; // stored row, bottom first unless top-down

    // Pixels beyond the picture still advance x but are not written. Each pixel that is written is
    // made opaque.
    auto put = [&](unsigned index) {
        if (x < h.width && y < h.height) {
            const std::int64_t row = h.topDown ? y : h.height - 1 - y;
            std::uint8_t *pixel =
                image.pixels.data() + outStride * std::uint64_t(row) + std::uint64_t(x) * 4;
            if (!pal(index, pixel))
                return false;
            pixel[3] = 0xFF;
        }
        ++x;
        return true;
    };

    while (y < h.height) {
        // Each command is two bytes: a count and a value.
        if (end - pos < 2)
            return fail(error, kIncomplete);
        const unsigned count = data[pos];
        const unsigned value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // Runs are clipped at the row end; the rest of a run is lost.
            for (unsigned i = 0; i < count && x < h.width; ++i) {
                // RLE4 alternates the two nibbles, high first: count 5 with value 0x12 gives 1, 2,
                // 1, 2, 1.
                const unsigned index = four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
                if (!put(index))
                    return fail(error, kBadIndex);
            }
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of picture
            return true;
        case 2: // move right and up (down when top-down)
            if (end - pos < 2)
                return fail(error, kIncomplete);
            // A jump leaves the pixels it passes unwritten. y can move past the last row, which
            // ends the loop.
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            break;
        default: { // a literal run of `value` pixels, padded to an even byte count
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            // RLE4 with value 5 needs 3 bytes, padded to 4.
            const std::uint64_t padded = bytes + (bytes % 2);
            if (end - pos < padded)
                return fail(error, kIncomplete);
            for (unsigned i = 0; i < value && x < h.width; ++i) {
                const unsigned byte = data[pos + (four ? i / 2 : i)];
                const unsigned index = four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
                if (!put(index))
                    return fail(error, kBadIndex);
            }
            pos += padded;
            break;
        }
        }
    }
    return true; // every row is done; a missing end marker does not matter
}

// An RGBA picture whose every pixel is opaque becomes RGB, in place.
void dropOpaqueAlpha(Image &image)
{
    // The first pass only reads. Then 3i never passes 4i, so copying front to back never
    // overwrites bytes still to be read.
    std::vector<std::uint8_t> &p = image.pixels;
    for (std::size_t i = 3; i < p.size(); i += 4) {
        if (p[i] != 0xFF)
            return;
    }
    const std::size_t count = p.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        p[3 * i] = p[4 * i];
        p[3 * i + 1] = p[4 * i + 1];
        p[3 * i + 2] = p[4 * i + 2];
    }
    p.resize(3 * count);
    image.bands = 3;
}

} // namespace

bool looksLikeBmp(std::span<const std::uint8_t> data)
{
    // Only the two-byte 'BM' signature is checked. parse does the rest.
    return data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
}

// Needs the headers only, not the pixel data.
bool readHeader(std::span<const std::uint8_t> data, Header &header, std::string &error)
{
    Layout l;
    if (!parse(data, l, error))
        return false;
    header = l.header;
    return true;
}

bool decode(std::span<const std::uint8_t> data, Image &image, std::string &error)
{
    Layout l;
    if (!parse(data, l, error))
        return false;
    const Header &h = l.header;
    // An offset at or past the end of the data leaves no pixels at all.
    if (l.pixelOffset >= data.size())
        return fail(error, kIncomplete);

    Palette palette{};
    unsigned paletteCount = 0;
    if (h.bitCount <= 8) {
        // The palette sits between the headers and the pixels; a short one is cut there.
        const std::uint64_t limit = std::min<std::uint64_t>(l.pixelOffset, data.size());
        // parse guarantees that headerEnd is at most both the offset and the data size. For
        // example, headerEnd 54, offset 1078 and 4-byte entries give room for 256.
        const std::uint64_t room = (limit - l.headerEnd) / l.paletteEntrySize;
        paletteCount = static_cast<unsigned>(std::min<std::uint64_t>(room, l.paletteWanted));
        // A paletted picture with no room for any entry cannot be decoded.
        if (paletteCount == 0)
            return fail(error, "the BMP colour palette is missing");
        for (unsigned i = 0; i < paletteCount; ++i) {
            const std::uint8_t *p =
                data.data() + l.headerEnd + std::uint64_t(i) * l.paletteEntrySize;
            // Entries are stored as blue, green, red.
            palette[i] = {p[2], p[1], p[0]};
        }
    }
    const PaletteWriter pal{palette, paletteCount};

    const bool rle = l.compression == kRle8 || l.compression == kRle4;
    if (!rle) {
        // The last row may lack its padding; anything shorter is cut off.
        const std::uint64_t rowBytes = (std::uint64_t(h.width) * h.bitCount + 7) / 8;
        // Width 3 at 24 bits with height 2 needs 12 + 9 = 21 bytes, not 24.
        const std::uint64_t needed = l.stride * std::uint64_t(h.height - 1) + rowBytes;
        if (data.size() - l.pixelOffset < needed)
            return fail(error, kIncomplete);
    }

    Image out;
    out.width = h.width;
    out.height = h.height;
    // Run-length pictures always start with 4 bands, because skipped pixels must be able to show
    // as transparent.
    out.bands = rle || (l.alphaPossible && anyAlpha(data, l)) ? 4 : 3;
    const std::uint64_t total = std::uint64_t(h.width) * std::uint64_t(h.height) * out.bands;
    // Totals above half of size_t's range are refused before any allocation.
    if (total > std::numeric_limits<std::size_t>::max() / 2)
        return fail(error, kTooLarge);
    try {
        out.pixels.assign(static_cast<std::size_t>(total), 0);
    } catch (const std::bad_alloc &) {
        return fail(error, "not enough memory for the picture");
    } catch (const std::length_error &) {
        return fail(error, kTooLarge);
    }

    if (!(rle ? decodeRle(data, l, pal, out, error) : decodeRows(data, l, pal, out, error)))
        return false;
    if (rle)
        dropOpaqueAlpha(out);
    // image is replaced only on success. A failure leaves the caller's picture as it was.
    image = std::move(out);
    return true;
}

namespace {

std::uint64_t encodedStride(int width, int bands)
{
    // Width 3 with 3 bands gives 9 bytes, padded to 12.
    return (std::uint64_t(width) * bands + 3) / 4 * 4;
}

void put16(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

// Appends to out without clearing it. The rows that follow must be written bottom first, as
// encodedRowOffset lays them out.
bool encodeHeader(int width, int height, int bands, std::vector<std::uint8_t> &out,
                  std::string &error)
{
    if (width <= 0 || height <= 0)
        return fail(error, "the picture has no pixels");
    if (bands != 3 && bands != 4)
        return fail(error, "BMP pictures hold RGB or RGBA only");
    const bool alpha = bands == 4;
    const std::uint64_t dibSize = alpha ? kV4HeaderSize : kInfoHeaderSize;
    const std::uint64_t offset = kFileHeaderSize + dibSize;
    const std::uint64_t stride = encodedStride(width, bands);
    const std::uint64_t imageSize = stride * std::uint64_t(height); // < 2^65 / 2^30, no overflow
    // The total file size must fit the 32-bit size field.
    if (imageSize > kMaxFileSize - offset)
        return fail(error, "the picture is too large for a BMP file");

    out.reserve(out.size() + offset);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<std::uint32_t>(offset + imageSize));
    put32(out, 0); // reserved
    put32(out, static_cast<std::uint32_t>(offset));

    put32(out, static_cast<std::uint32_t>(dibSize));
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height)); // positive: rows stored bottom first
    put16(out, 1);                                  // planes
    put16(out, alpha ? 32 : 24);
    // RGBA is written as 32-bit bitfields, with the masks stored in the V4 header below.
    put32(out, alpha ? kBitfields : kRgb);
    put32(out, static_cast<std::uint32_t>(imageSize));
    put32(out, kPixelsPerMetre);
    put32(out, kPixelsPerMetre);
    put32(out, 0); // colours used
    put32(out, 0); // important colours
    if (alpha) {
        put32(out, 0x00FF0000);
        put32(out, 0x0000FF00);
        put32(out, 0x000000FF);
        put32(out, 0xFF000000);
        put32(out, 0x73524742); // 'sRGB' colour space, so no end points or gamma follow
        // The zeros bring the header to 108 bytes: 40 + 16 for the masks + 4 for the colour space
        // + 48.
        out.insert(out.end(), 36 + 12, 0);
    }
    return true;
}

// Appends one row, turning RGB(A) into BGR(A) and padding it to 4 bytes. A width of 0 or less
// appends nothing.
void encodeRow(const std::uint8_t *pixels, int width, int bands, std::vector<std::uint8_t> &out)
{
    const std::size_t count = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t rowBytes = count * static_cast<std::size_t>(bands);
    const std::size_t padding = (4 - rowBytes % 4) % 4;
    std::size_t at = out.size();
    // dst is taken after the resize, because the resize may move the buffer.
    out.resize(at + rowBytes + padding);
    std::uint8_t *dst = out.data() + at;
    for (std::size_t x = 0; x < count; ++x, pixels += bands, dst += bands) {
        dst[0] = pixels[2];
        dst[1] = pixels[1];
        dst[2] = pixels[0];
        if (bands == 4)
            dst[3] = pixels[3];
    }
    std::fill(dst, dst + padding, std::uint8_t{0});
}

// Gives where output row y (0 at the top) starts in the file. For example, width 3, 3 bands,
// height 2 and y 0 give 54 + 12 = 66.
std::uint64_t encodedRowOffset(int width, int height, int bands, int y)
{
    const std::uint64_t offset = kFileHeaderSize + (bands == 4 ? kV4HeaderSize : kInfoHeaderSize);
    return offset + encodedStride(width, bands) * std::uint64_t(height - 1 - y);
}

} // namespace bmp
