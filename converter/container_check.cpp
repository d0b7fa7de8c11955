/*
 * Checks a WebP, TIFF or HEIF/AVIF file's structure before any decoder sees it, and reads its
 * size, frame or page count, alpha, compression and total pixel count into Info. read() first
 * checks the magic bytes with looksLike(), then hands the bytes to the reader for that kind. Each
 * reader walks the format's own chunks, directories or boxes, checks every length against the
 * bytes actually present, and returns an empty string on success or a short reason a user can
 * read. Pixel totals saturate at kPixelCap, so huge declared sizes can be compared against limits
 * without overflow.
 */
#include "container_check.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace container {
namespace {

// Shared failure reasons: kDamaged for values that contradict the format, kIncomplete for lengths
// or offsets that run past the end of the data.
const char *const kDamaged = "the picture is damaged";
const char *const kIncomplete = "the picture data is incomplete";

// Little-endian readers; the caller must make sure the 2, 3 or 4 bytes exist.
std::uint32_t le16(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

std::uint32_t le24(const std::uint8_t *p)
{
    return le16(p) | std::uint32_t{p[2]} << 16;
}

std::uint32_t le32(const std::uint8_t *p)
{
    return le24(p) | std::uint32_t{p[3]} << 24;
}

// Big-endian readers, used by BigTIFF in Motorola order and by the ISO boxes; here too the caller
// must bound the bytes.
std::uint32_t be16(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

std::uint32_t be32(const std::uint8_t *p)
{
    return be16(p) << 16 | be16(p + 2);
}

std::uint64_t be64(const std::uint8_t *p)
{
    return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

// Pixel counts add up without overflow; anything near the cap is far over every limit.
constexpr long long kPixelCap = 1LL << 62;

// Saturating sum, for totals that start at zero and grow by non-negative amounts. With total =
// kPixelCap - 5 and more = 10, the test 10 >= 5 holds and the result is kPixelCap, not a value
// past it.
long long addPixels(long long total, long long more)
{
    return more >= kPixelCap - total ? kPixelCap : total + more;
}

// Two declared sides of up to 32 bits each overflow a signed product: held at the cap instead.
long long multiplyPixels(long long width, long long height)
{
    // Divides by height, so height must be above zero; readHeif checks both sides first. With
    // width = height = 2^32, kPixelCap / height is 2^30, width is larger, and the result is held
    // at the cap.
    return width > kPixelCap / height ? kPixelCap : width * height;
}

// Compares exactly four bytes, so p must have at least four readable bytes.
bool is(const std::uint8_t *p, const char *fourcc)
{
    return std::memcmp(p, fourcc, 4) == 0;
}

// ---- WebP: RIFF chunks, each an even number of bytes long.

struct WebpBitstream
{
    // The sides the bitstream itself declares, in pixels. alpha comes from the VP8L header bit or
    // from an ALPH chunk seen before the bitstream; a lossy VP8 stream never sets it alone.
    long long width = 0;
    long long height = 0;
    bool lossless = false;
    bool alpha = false;
};

// The size a VP8 or VP8L bitstream declares in its first bytes.
bool readBitstream(const std::uint8_t *type, const std::uint8_t *p, std::size_t size,
                   WebpBitstream &b)
{
    // For VP8 the frame tag takes three bytes and a clear low bit marks a key frame. The 16-bit
    // little-endian words at 6 and 8 carry a side in their low 14 bits; the top two bits are
    // masked off.
    if (is(type, "VP8 ")) {
        // A key frame's tag, then the start code and two 14-bit sides.
        if (size < 10 || (p[0] & 1) != 0 || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) {
            return false;
        }
        b.width = le16(p + 6) & 0x3FFF;
        b.height = le16(p + 8) & 0x3FFF;
        b.lossless = false;
    } else if (is(type, "VP8L")) {
        // VP8L starts with the signature byte 0x2F, then 32 bits: 14 bits of width minus one, 14
        // bits of height minus one, one alpha bit and three version bits. If the 14 width bits are
        // all set, the width is 0x3FFF + 1 = 16384.
        if (size < 5 || p[0] != 0x2F) {
            return false;
        }
        const std::uint32_t bits = le32(p + 1);
        b.width = (bits & 0x3FFF) + 1;
        b.height = ((bits >> 14) & 0x3FFF) + 1;
        b.alpha = ((bits >> 28) & 1) != 0;
        b.lossless = true;
        if ((bits >> 29) != 0) { // version
            return false;
        }
    } else {
        return false;
    }
    // A VP8 side of zero fails here; VP8L sides are at least one by their construction.
    return b.width > 0 && b.height > 0;
}

// The chunks of a frame (or of a still picture after VP8X): an optional ALPH, then VP8 or
// VP8L. Unknown chunks before them are skipped, as the format allows.
std::string readFrameChunks(std::span<const std::uint8_t> data, WebpBitstream &b)
{
    bool alphaChunk = false;
    std::size_t at = 0;
    // The loop stops when fewer than 8 bytes remain for a chunk header, so trailing bytes shorter
    // than a header are ignored.
    while (data.size() - at >= 8) {
        const std::uint8_t *type = data.data() + at;
        const std::uint64_t size = le32(type + 4);
        // Written as a subtraction from the remaining length so a 32-bit size near 4 GiB cannot
        // wrap the end offset.
        if (size > data.size() - at - 8) {
            return kIncomplete;
        }
        const std::uint8_t *body = type + 8;
        if (is(type, "VP8 ") || is(type, "VP8L")) {
            if (!readBitstream(type, body, std::size_t(size), b)) {
                return kDamaged;
            }
            // Only the first VP8 or VP8L chunk counts; the frame's alpha is that bitstream's own
            // flag or an ALPH chunk read before it.
            b.alpha = b.alpha || alphaChunk;
            return {};
        }
        if (is(type, "ALPH")) {
            alphaChunk = true;
        }
        // Chunks are padded to an even length. The clamp keeps at within data, so data.size() - at
        // in the loop test cannot underflow when the padding byte of the last chunk is missing.
        at += 8 + std::size_t(size) + (size & 1);
        at = std::min(at, data.size());
    }
    return "the picture holds no picture data";
}

std::string readWebp(std::span<const std::uint8_t> data, Info &info)
{
    // 20 bytes cover the RIFF header (12) and one chunk header (8), so reading the first chunk's
    // type and size below stays in bounds.
    if (data.size() < 20) {
        return kIncomplete;
    }
    const std::uint64_t riffSize = le32(data.data() + 4);
    // The RIFF size counts from offset 8. It must cover at least the "WEBP" tag and must not claim
    // more bytes than are present.
    if (riffSize < 12 || riffSize > data.size() - 8) {
        return kIncomplete;
    }
    // What the RIFF size leaves out is not part of the picture.
    data = data.first(std::size_t(riffSize) + 8);
    const std::uint8_t *first = data.data() + 12;
    // A simple file has no VP8X chunk, and its bitstream chunk directly gives the size and alpha.
    if (!is(first, "VP8X")) {
        WebpBitstream b;
        if (std::string error = readFrameChunks(data.subspan(12), b); !error.empty()) {
            return error;
        }
        info.width = b.width;
        info.height = b.height;
        info.lossless = b.lossless;
        info.alpha = b.alpha;
        info.totalPixels = b.width * b.height;
        return {};
    }
    // VP8X carries at least 10 bytes: a flags byte, three reserved bytes, then canvas width and
    // height as 24-bit values minus one. Data of 30 bytes is 12 + 8 + 10, so the reads at first +
    // 12 and first + 15 stay in bounds.
    if (le32(first + 4) < 10 || data.size() < 30) {
        return kIncomplete;
    }
    const std::uint8_t flags = first[8];
    info.animated = (flags & 0x02) != 0;
    info.alpha = (flags & 0x10) != 0;
    info.width = le24(first + 12) + 1LL;
    info.height = le24(first + 15) + 1LL;
    // The offset where the chunks after VP8X start: RIFF header, VP8X header, its body, and its
    // padding byte when the body length is odd.
    const std::size_t chunks = 12 + 8 + le32(first + 4) + (le32(first + 4) & 1);
    if (chunks > data.size()) {
        return kIncomplete;
    }
    if (!info.animated) {
        WebpBitstream b;
        if (std::string error = readFrameChunks(data.subspan(chunks), b); !error.empty()) {
            return error;
        }
        // A still picture's bitstream must match the canvas VP8X declares; otherwise the two
        // headers disagree about the size.
        if (b.width != info.width || b.height != info.height) {
            return "the picture is damaged (its size is not what it declares)";
        }
        info.lossless = b.lossless;
        info.totalPixels = b.width * b.height;
        return {};
    }
    // Animated files are counted frame by frame. lossless starts true and stays so only if every
    // frame's bitstream is VP8L.
    info.frames = 0;
    info.lossless = true;
    std::size_t at = chunks;
    while (data.size() - at >= 8) {
        const std::uint8_t *type = data.data() + at;
        const std::uint64_t size = le32(type + 4);
        if (size > data.size() - at - 8) {
            return kIncomplete;
        }
        if (is(type, "ANMF")) {
            // An ANMF body begins with 16 bytes of frame header: offsets X and Y stored halved as
            // 24-bit values, width and height minus one as 24-bit values, then duration and flags.
            // The frame's own chunks follow.
            if (size < 16) {
                return kDamaged;
            }
            const std::uint8_t *f = type + 8;
            const long long left = 2LL * le24(f);
            const long long top = 2LL * le24(f + 3);
            WebpBitstream b;
            if (std::string error =
                    readFrameChunks(data.subspan(at + 8 + 16, std::size_t(size) - 16), b);
                !error.empty()) {
                return error;
            }
            // The frame's bitstream must have the size its header declares, and the frame must lie
            // within the canvas. For example, with left 2 × 10 = 20, a 90-wide frame needs a
            // canvas at least 110 wide.
            if (b.width != le24(f + 6) + 1LL || b.height != le24(f + 9) + 1LL ||
                left + b.width > info.width || top + b.height > info.height) {
                return "the picture is damaged (a frame lies outside the picture)";
            }
            info.lossless = info.lossless && b.lossless;
            // Each frame adds a whole canvas to the total rather than the frame's own area, since
            // every frame is composed onto the full canvas. The product fits, because both sides
            // are at most 2^24.
            info.totalPixels = addPixels(info.totalPixels, info.width * info.height);
            // The frame count is capped so that a file made of many tiny ANMF chunks still ends
            // with an error.
            if (++info.frames > 1'000'000) {
                return kDamaged;
            }
        }
        at += 8 + std::size_t(size) + (size & 1);
        at = std::min(at, data.size());
    }
    if (info.frames == 0) {
        return "the animation holds no frame";
    }
    return {};
}

// ---- TIFF: image file directories, chained by offsets.

class TiffReader
{
public:
    // little selects Intel byte order and big selects BigTIFF's 8-byte offsets and counts. Reads
    // are not bounds-checked, so callers check fits() first.
    TiffReader(std::span<const std::uint8_t> data, bool little, bool big)
        : m_data(data)
        , m_little(little)
        , m_big(big)
    {
    }

    bool fits(std::uint64_t offset, std::uint64_t size) const
    {
        // Written as offset <= size and then a subtraction, so offset + size never has to be
        // computed and cannot wrap.
        return offset <= m_data.size() && size <= m_data.size() - offset;
    }

    std::uint64_t u16(std::uint64_t at) const
    {
        const std::uint8_t *p = m_data.data() + at;
        return m_little ? le16(p) : be16(p);
    }

    std::uint64_t u32(std::uint64_t at) const
    {
        const std::uint8_t *p = m_data.data() + at;
        return m_little ? le32(p) : be32(p);
    }

    std::uint64_t u64(std::uint64_t at) const
    {
        if (m_little) {
            // Little-endian 64-bit value: the low word comes first. Both words become 64-bit
            // before the shift.
            return u32(at) | u32(at + 4) << 32;
        }
        return be64(m_data.data() + at);
    }

    // Offsets and counts are 8 bytes in BigTIFF and 4 bytes in classic TIFF; in an entry the count
    // follows the 2-byte tag and the 2-byte type.
    std::uint64_t offset(std::uint64_t at) const { return m_big ? u64(at) : u32(at); }

    std::uint64_t count(std::uint64_t entry) const
    {
        return m_big ? u64(entry + 4) : u32(entry + 4);
    }

    // Whether the field's values lie within the file (a field of a type libtiff does not
    // know is skipped, as libtiff does).
    bool valuesInFile(std::uint64_t entry) const
    {
        // The table is indexed by the field type and gives the byte width of one value; a zero
        // width marks a type that is not checked.
        static constexpr std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                 8, 4, 8, 4, 0, 0, 8, 8, 8};
        const std::uint64_t type = u16(entry + 2);
        const std::uint64_t width = type < sizeof sizes ? sizes[type] : 0;
        const std::uint64_t n = count(entry);
        if (width == 0) {
            return true;
        }
        // Bounding n by the file length keeps n * width (width is at most 8) from overflowing, and
        // a field with more values than the file has bytes cannot fit anyway.
        if (n > m_data.size()) {
            return false;
        }
        const std::uint64_t field = m_big ? entry + 12 : entry + 8;
        // Values that fit in the entry's value slot (4 bytes, or 8 in BigTIFF) are stored inline;
        // longer ones sit at the offset held in that slot.
        return n * width <= (m_big ? 8u : 4u) || fits(offset(field), n * width);
    }

    // Value `index` of a SHORT or LONG field, inline or at its offset; false when it lies
    // outside the file.
    bool value(std::uint64_t entry, std::uint64_t index, std::uint64_t &out) const
    {
        const std::uint64_t type = u16(entry + 2);
        const std::uint64_t count = m_big ? u64(entry + 4) : u32(entry + 4);
        // Only types 3 (2 bytes), 4 (4 bytes) and 16 (8 bytes) are read as numbers; any other type
        // returns false.
        const std::uint64_t width = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (width == 0 || index >= count || count > (1ull << 40)) {
            return false;
        }
        const std::uint64_t inlineBytes = m_big ? 8 : 4;
        const std::uint64_t field = m_big ? entry + 12 : entry + 8;
        // In classic TIFF a SHORT field of count 2 is 4 bytes and lies inline; with count 3 it
        // takes 6 bytes and lies at the offset. The 2^40 cap on count keeps count * width and
        // index * width from overflowing.
        std::uint64_t at = count * width <= inlineBytes ? field : offset(field);
        at += index * width;
        if (!fits(at, width)) {
            return false;
        }
        out = width == 2 ? u16(at) : width == 4 ? u32(at) : u64(at);
        return true;
    }

private:
    std::span<const std::uint8_t> m_data;
    bool m_little;
    bool m_big;
};

struct TiffPage
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 1;
    std::uint64_t samples = 1;
    std::uint64_t compression = 1;
    std::uint64_t extraSamples = 0;
};

std::string readTiff(std::span<const std::uint8_t> data, Info &info)
{
    if (data.size() < 8) {
        return kIncomplete;
    }
    // Any first byte other than 'I' means Motorola order; looksLike has already accepted only "II"
    // or "MM".
    const bool little = data[0] == 'I';
    const TiffReader probe(data, little, false);
    // The version word at offset 2 reads the same under either layout; 43 marks BigTIFF, whose
    // header adds a byte size of 8 and a zero word before an 8-byte first offset.
    const bool big = probe.u16(2) == 43;
    if (big && (data.size() < 16 || probe.u16(4) != 8 || probe.u16(6) != 0)) {
        return kDamaged;
    }
    const TiffReader r(data, little, big);
    info.bigTiff = big;
    const std::uint64_t entrySize = big ? 20 : 12;
    const std::uint64_t countSize = big ? 8 : 2;
    // The first directory's offset follows the header, at 8 in BigTIFF and at 4 in classic TIFF.
    std::uint64_t next = r.offset(big ? 8 : 4);
    std::set<std::uint64_t> seen;
    std::vector<TiffPage> pages;
    // Every strip or tile takes bytes of its own for its offset and size: pages whose arrays
    // of them overlap could otherwise make the checks below take hours on a file of megabytes.
    std::uint64_t piecesChecked = 0;
    // So does every field: directories that overlap would be read again and again.
    std::uint64_t fieldBytesRead = 0;
    while (next != 0) {
        // Directories that point back at one before them would never end.
        if (!seen.insert(next).second) {
            return "the picture is damaged (its pages form a loop)";
        }
        if (pages.size() >= 100'000) {
            return kDamaged;
        }
        if (!r.fits(next, countSize)) {
            return kIncomplete;
        }
        const std::uint64_t count = big ? r.u64(next) : r.u16(next);
        const std::uint64_t entries = next + countSize;
        // The directory needs its entries plus the next-directory offset after them. The 2^20 cap
        // on entries keeps count * entrySize small.
        if (count > (1u << 20) || !r.fits(entries, count * entrySize + (big ? 8 : 4))) {
            return kIncomplete;
        }
        // Every directory's entries are counted against the file length, so directories that
        // overlap and re-read the same bytes soon exceed it.
        fieldBytesRead += count * entrySize;
        if (fieldBytesRead > data.size()) {
            return "the picture is damaged (its pages share their fields)";
        }
        TiffPage page;
        bool haveWidth = false;
        bool haveHeight = false;
        std::uint64_t offsets = 0; // the entries of the strips' or tiles' offsets and sizes
        std::uint64_t sizes = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = entries + i * entrySize;
            const std::uint64_t tag = r.u16(entry);
            if (!r.valuesInFile(entry)) {
                return kIncomplete;
            }
            // Tags 273 and 324 hold strip or tile offsets, and tags 279 and 325 hold their byte
            // counts. Only their entries are kept here; their values are checked after the loop.
            if (tag == 273 || tag == 324) {
                offsets = entry;
                continue;
            }
            if (tag == 279 || tag == 325) {
                sizes = entry;
                continue;
            }
            // Width, height, bits per sample, compression and samples per pixel. Only a field's
            // first value is read, so with several samples only the first sample's bit depth is
            // kept.
            std::uint64_t *field = tag == 256   ? &page.width
                                   : tag == 257 ? &page.height
                                   : tag == 258 ? &page.bits
                                   : tag == 259 ? &page.compression
                                   : tag == 277 ? &page.samples
                                                : nullptr;
            // An ExtraSamples field whose first value cannot be read is ignored rather than
            // failing the page.
            if (tag == 338) {
                std::uint64_t first = 0;
                if (r.value(entry, 0, first)) {
                    page.extraSamples = first == 0 ? 0 : first; // 1 premultiplied, 2 plain
                }
                continue;
            }
            if (!field) {
                continue;
            }
            if (!r.value(entry, 0, *field)) {
                return "the picture is damaged (a field lies outside the file)";
            }
            haveWidth = haveWidth || tag == 256;
            haveHeight = haveHeight || tag == 257;
        }
        // Sides are capped at 2^31, so a page's area is at most 2^62 and the signed cast below
        // cannot overflow.
        if (!haveWidth || !haveHeight || page.width == 0 || page.height == 0 ||
            page.width > (1u << 31) || page.height > (1u << 31)) {
            return "the picture is damaged (a page declares no size)";
        }
        if (page.samples == 0 || page.bits == 0) {
            return kDamaged;
        }
        // Every strip or tile of picture data lies within the file: libtiff reads what is
        // there of one cut short and only warns.
        if (offsets == 0 || sizes == 0) {
            return "the picture is damaged (a page has no picture data)";
        }
        const std::uint64_t pieces = r.count(offsets);
        // Each strip or tile needs both an offset and a size, so the two arrays must have the same
        // length.
        if (pieces == 0 || pieces != r.count(sizes)) {
            return kDamaged;
        }
        // Like fieldBytesRead, this total is bounded by the file length, so pages that share one
        // large offset array cannot make the walk quadratic.
        piecesChecked += pieces;
        if (piecesChecked > data.size()) {
            return "the picture is damaged (its pages share their picture data)";
        }
        for (std::uint64_t i = 0; i < pieces; ++i) {
            std::uint64_t at = 0;
            std::uint64_t size = 0;
            if (!r.value(offsets, i, at) || !r.value(sizes, i, size) || !r.fits(at, size)) {
                return kIncomplete;
            }
        }
        pages.push_back(page);
        // The next-directory offset lies right after the last entry; zero ends the chain.
        next = r.offset(entries + count * entrySize);
    }
    if (pages.empty()) {
        return "the picture holds no page";
    }
    const TiffPage &first = pages.front();
    info.width = static_cast<long long>(first.width);
    info.height = static_cast<long long>(first.height);
    info.frames = static_cast<long long>(pages.size());
    // Values are clamped before narrowing to int, so an oversized field cannot wrap to a negative
    // number.
    info.compression = static_cast<int>(std::min<std::uint64_t>(first.compression, 65535));
    info.bitsPerSample = static_cast<int>(std::min<std::uint64_t>(first.bits, 255));
    info.samplesPerPixel = static_cast<int>(std::min<std::uint64_t>(first.samples, 65535));
    info.alpha = first.extraSamples != 0;
    info.totalPixels = 0;
    for (const TiffPage &page : pages) {
        info.totalPixels =
            addPixels(info.totalPixels, static_cast<long long>(page.width * page.height));
        // The flag is only ever cleared here, so it stays set only when every page has the first
        // page's size, bit depth and sample count.
        info.pagesAlike = info.pagesAlike && page.width == first.width &&
                          page.height == first.height && page.bits == first.bits &&
                          page.samples == first.samples;
    }
    return {};
}

// ---- HEIF and AVIF: ISO base media boxes.

struct Box
{
    // type points at the box's four-byte type inside the data; body excludes the size and type
    // header, including any 64-bit size.
    const std::uint8_t *type = nullptr;
    std::span<const std::uint8_t> body;
};

// The boxes of `data` in order; false when one does not fit.
bool boxesOf(std::span<const std::uint8_t> data, std::vector<Box> &boxes)
{
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 8) {
            return false;
        }
        std::uint64_t size = be32(data.data() + at);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type; 0 means the box runs to the end of the
        // enclosing data.
        if (size == 1) {
            if (data.size() - at < 16) {
                return false;
            }
            size = be64(data.data() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        // The size includes the header, so a size below the header is invalid, and one beyond the
        // remaining bytes does not fit.
        if (size < header || size > data.size() - at) {
            return false;
        }
        boxes.push_back({data.data() + at + 4, data.subspan(at + header, size - header)});
        at += std::size_t(size);
        // Many tiny boxes are capped so the vector cannot grow without bound.
        if (boxes.size() > 100'000) {
            return false;
        }
    }
    return true;
}

// Returns the first box of that type, or null; the pointer stays valid only while the vector is
// unchanged.
const Box *find(const std::vector<Box> &boxes, const char *type)
{
    for (const Box &box : boxes) {
        if (is(box.type, type)) {
            return &box;
        }
    }
    return nullptr;
}

std::string readHeif(std::span<const std::uint8_t> data, Info &info)
{
    std::vector<Box> top;
    if (!boxesOf(data, top)) {
        return kIncomplete;
    }
    const Box *meta = find(top, "meta");
    // meta is a full box: its first 4 bytes are version and flags, so its child boxes start after
    // them.
    if (!meta || meta->body.size() < 4) {
        return "the picture is damaged (it holds no picture description)";
    }
    std::vector<Box> inMeta;
    if (!boxesOf(meta->body.subspan(4), inMeta)) {
        return kDamaged;
    }
    const Box *pitm = find(inMeta, "pitm");
    const Box *iinf = find(inMeta, "iinf");
    const Box *iprp = find(inMeta, "iprp");
    if (!pitm || !iinf || !iprp || pitm->body.size() < 6 || iinf->body.size() < 6) {
        return "the picture is damaged (it names no primary picture)";
    }
    // pitm also starts with version and flags. Version 0 stores a 16-bit item ID, later versions a
    // 32-bit one; a body too short for that gives 0, which the loop below must then match.
    const std::uint32_t primary = pitm->body[0] == 0       ? be16(pitm->body.data() + 4)
                                  : pitm->body.size() >= 8 ? be32(pitm->body.data() + 4)
                                                           : 0;
    // The item types: AV1 or HEVC pictures, or a grid of tiles of one of them.
    const std::size_t countSize = iinf->body[0] == 0 ? 2 : 4;
    std::vector<Box> items;
    if (iinf->body.size() < 4 + countSize || !boxesOf(iinf->body.subspan(4 + countSize), items)) {
        return kDamaged;
    }
    bool primaryFound = false;
    bool av1 = false;
    bool hevc = false;
    for (const Box &infe : items) {
        // infe versions below 2 carry no item type and are skipped. Version 2 stores a 16-bit item
        // ID, later versions a 32-bit one; a 2-byte protection index then comes before the 4-byte
        // type.
        if (!is(infe.type, "infe") || infe.body.size() < 4 || infe.body[0] < 2) {
            continue;
        }
        const std::size_t idSize = infe.body[0] == 2 ? 2 : 4;
        if (infe.body.size() < 4 + idSize + 2 + 4) {
            return kDamaged;
        }
        const std::uint32_t id =
            idSize == 2 ? be16(infe.body.data() + 4) : be32(infe.body.data() + 4);
        const std::uint8_t *type = infe.body.data() + 4 + idSize + 2;
        av1 = av1 || is(type, "av01");
        hevc = hevc || is(type, "hvc1");
        if (id == primary) {
            primaryFound = true;
            av1 = av1 || is(type, "av01");
            if (is(type, "hvc1")) {
                info.hevc = true;
            }
        }
    }
    if (!primaryFound) {
        return "the picture is damaged (it names no primary picture)";
    }
    // hevc is also set when some item is HEVC and no item is AV1, even if the primary item is a
    // grid of tiles.
    info.hevc = info.hevc || (hevc && !av1);
    if (!av1 && !hevc) {
        return "its pictures are coded in a way this converter does not read";
    }

    std::vector<Box> inIprp;
    if (!boxesOf(iprp->body, inIprp)) {
        return kDamaged;
    }
    const Box *ipco = find(inIprp, "ipco");
    std::vector<Box> properties;
    if (!ipco || !boxesOf(ipco->body, properties)) {
        return kDamaged;
    }
    // The properties associated with the primary picture, by their place in ipco.
    bool sized = false;
    for (const Box &ipma : inIprp) {
        if (!is(ipma.type, "ipma") || ipma.body.size() < 8) {
            continue;
        }
        // ipma version 0 stores 16-bit item IDs. Flag bit 0 makes each property index 15 bits in 2
        // bytes instead of 7 bits in 1 byte; the masks drop the top bit, which marks a property as
        // essential.
        const int version = ipma.body[0];
        const bool wide = (ipma.body[3] & 1) != 0;
        const std::uint32_t entries = be32(ipma.body.data() + 4);
        std::size_t at = 8;
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::size_t idSize = version < 1 ? 2 : 4;
            // Lengths are checked before each read. at never passes the body size, so the
            // subtraction cannot underflow.
            if (ipma.body.size() - at < idSize + 1) {
                return kDamaged;
            }
            const std::uint32_t id =
                idSize == 2 ? be16(ipma.body.data() + at) : be32(ipma.body.data() + at);
            const std::size_t count = ipma.body[at + idSize];
            at += idSize + 1;
            const std::size_t indexSize = wide ? 2 : 1;
            if (ipma.body.size() - at < count * indexSize) {
                return kDamaged;
            }
            for (std::size_t a = 0; a < count; ++a, at += indexSize) {
                const std::size_t index =
                    wide ? be16(ipma.body.data() + at) & 0x7FFF : ipma.body[at] & 0x7F;
                // Property indices count from 1 into ipco; 0 means no property, and indices past
                // the end are ignored.
                if (id != primary || index == 0 || index > properties.size()) {
                    continue;
                }
                const Box &property = properties[index - 1];
                // ispe, irot and pixi are full boxes, so their values start after 4 bytes of
                // version and flags: two 32-bit sides in ispe, and the channel count then the
                // first channel's bit depth in pixi.
                if (is(property.type, "ispe") && property.body.size() >= 12) {
                    info.width = be32(property.body.data() + 4);
                    info.height = be32(property.body.data() + 8);
                    sized = true;
                } else if (is(property.type, "irot") && !property.body.empty()) {
                    // An odd rotation value is a quarter or three-quarter turn, which swaps the
                    // sides shown to the user.
                    info.rotated = (property.body[0] & 1) != 0;
                } else if (is(property.type, "pixi") && property.body.size() >= 6) {
                    info.bitDepth = property.body[5];
                }
            }
        }
    }
    // An alpha plane is an auxiliary picture of its own, named by its auxC property.
    for (const Box &property : properties) {
        // Every auxC in ipco is searched, including ones not tied to the primary picture, for a
        // URN that names an alpha plane.
        if (is(property.type, "auxC")) {
            const std::string_view urn(reinterpret_cast<const char *>(property.body.data()),
                                       property.body.size());
            info.alpha = info.alpha || urn.find("auxiliary:alpha") != std::string_view::npos ||
                         urn.find("auxid:1") != std::string_view::npos;
        }
    }
    if (!sized || info.width == 0 || info.height == 0) {
        return "the picture is damaged (it declares no size)";
    }
    // The total is taken before the swap; the product is the same either way.
    info.totalPixels = multiplyPixels(info.width, info.height);
    if (info.rotated) {
        std::swap(info.width, info.height);
    }
    return {};
}

} // namespace

bool looksLike(Kind kind, std::span<const std::uint8_t> data)
{
    switch (kind) {
    case Kind::Webp:
        return data.size() >= 12 && is(data.data(), "RIFF") && is(data.data() + 8, "WEBP");
    case Kind::Tiff:
        // Intel order stores the version byte at offset 2 and Motorola order at offset 3; 42 is
        // classic TIFF and 43 is BigTIFF.
        return data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' &&
                                     (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 &&
                                     (data[3] == 42 || data[3] == 43)));
    case Kind::Heif: {
        if (data.size() < 16 || !is(data.data() + 4, "ftyp")) {
            return false;
        }
        // The ftyp box's own size bounds the brand scan, and that size is clipped to the data
        // present.
        const std::size_t size = std::min<std::size_t>(be32(data.data()), data.size());
        // The major brand, then the compatible brands.
        for (std::size_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4) {
            for (const char *brand :
                 {"avif", "avis", "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
                if (is(data.data() + at, brand)) {
                    return true;
                }
            }
        }
        return false;
    }
    }
    return false;
}

std::string read(Kind kind, std::span<const std::uint8_t> data, Info &info)
{
    // info is reset first, so fields a reader leaves alone hold their defaults and nothing from an
    // earlier call.
    info = {};
    if (!looksLike(kind, data)) {
        // A wrong magic fails before any reader runs, so each reader can rely on the minimum
        // lengths looksLike has checked.
        return "not such a picture";
    }
    switch (kind) {
    case Kind::Webp:
        return readWebp(data, info);
    case Kind::Tiff:
        return readTiff(data, info);
    case Kind::Heif:
        return readHeif(data, info);
    }
    // Reached only with a Kind value outside the enumerators, which yields success with an empty
    // Info.
    return {};
}

} // namespace container
