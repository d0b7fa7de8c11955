/*
 * Checks the block structure and the compressed data of JPEG, PNG and GIF files without decoding a
 * pixel. readLayout resets the Layout and hands the bytes to readJpeg, readPng or readGif, which
 * walk markers, chunks or blocks, record sizes, offsets and flags, and return an empty string or a
 * reason a user can read. checkData must follow readLayout on the same bytes, because it works
 * from the Layout that readLayout filled. For PNG it inflates the recorded IDAT ranges and
 * compares the byte count with what the rows need; for GIF it counts the pixels each frame's LZW
 * codes give; for JPEG it only refuses a progression readLayout found unfinished. readJpegHeader
 * runs the JPEG walk only as far as the first scan.
 */
#include "picture_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

namespace picture {
namespace {

// readJpegHeader compares results with this text, so the JPEG walk must return this constant, not
// other wording, for a cut file.
const char *const kIncomplete = "the picture data is incomplete";
const char *const kDamaged = "the picture is damaged";

// Big-endian; the result is 32-bit so be32 can shift it by 16 without overflow. For example, bytes
// 0x01 0x02 give 258.
std::uint32_t be16(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

std::uint32_t be32(const std::uint8_t *p)
{
    // Built from two 16-bit halves; for example, bytes 00 00 01 00 give 256.
    return be16(p) << 16 | be16(p + 2);
}

// Little-endian, as GIF stores its numbers; for example, bytes 0x2C 0x01 give 300.
std::uint32_t le16(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

// ---- JPEG

bool isFrameMarker(std::uint8_t m)
{
    // The start-of-frame markers: C0 to CF without C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic conditioning).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isProgressive(std::uint8_t m)
{
    // The frame markers whose coding is progressive, with Huffman or arithmetic coding.
    return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
}

std::uint64_t divUp(std::uint64_t a, std::uint64_t b)
{
    // Rounds up; `b` must not be 0. For example, divUp(17, 8) is 3.
    return (a + b - 1) / b;
}

// How far each coefficient of each component of a progressive JPEG has come: the bit
// position its scans have reached (0 is full precision), or -1 before its first scan.
class Progression
{
public:
    // `components` points at the frame's component specifications, 3 bytes each with the id first.
    // Every coefficient starts at -1. The levels are filled even for a sequential picture, but
    // addScan and complete ignore them then.
    void reset(bool progressive, const std::uint8_t *components, int count)
    {
        m_progressive = progressive;
        m_ids.clear();
        for (int c = 0; c < count; ++c) {
            m_ids.push_back(components[3 * c]);
        }
        m_level.assign(m_ids.size(), {});
        for (auto &levels : m_level) {
            levels.fill(-1);
        }
    }

    // A scan's header: components, then spectral selection and successive approximation.
    // False when it is not consistent with the scans before it.
    bool addScan(const std::uint8_t *body, std::size_t size)
    {
        if (!m_progressive) {
            return true;
        }
        // Each scan component takes 2 bytes, followed by Ss, Se and the Ah/Al byte. The size check
        // keeps every read inside the body; one component needs 6 bytes.
        const std::size_t n = body[0];
        if (n == 0 || size < 1 + 2 * n + 3) {
            return false;
        }
        const int ss = body[1 + 2 * n];
        const int se = body[2 + 2 * n];
        const int ah = body[3 + 2 * n] >> 4;
        const int al = body[3 + 2 * n] & 0x0F;
        // A DC scan (ss 0) covers coefficient 0 alone; an AC band must be in order, end at 63 at
        // most and carry one component.
        if (ss > se || se > 63 || (ss == 0 && se != 0) || (ss > 0 && n != 1)) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int c = indexOf(body[1 + 2 * i]);
            if (c < 0) {
                return false;
            }
            for (int k = ss; k <= se; ++k) {
                // A first scan of a coefficient, or a refinement by one bit of the last.
                int &level = m_level[std::size_t(c)][std::size_t(k)];
                // Example: Ah/Al of 0/2, then 2/1, then 1/0 takes a coefficient's level from -1 to
                // 2, 1 and 0. A second 0/2 scan, or a component id repeated in one scan, finds the
                // level already set and fails.
                if (ah == 0 ? level != -1 : level != ah || al != ah - 1) {
                    return false;
                }
                // Storing Al is what the next refinement of this coefficient is checked against.
                level = al;
            }
        }
        return true;
    }

    bool complete() const
    {
        // A coefficient that no scan reached is still -1, so it also makes the progression
        // incomplete.
        if (!m_progressive) {
            return true;
        }
        for (const auto &levels : m_level) {
            for (const int level : levels) {
                if (level != 0) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    // Linear search through the frame's ids; if an id appears twice, the first match wins.
    int indexOf(std::uint8_t id) const
    {
        for (std::size_t c = 0; c < m_ids.size(); ++c) {
            if (m_ids[c] == id) {
                return static_cast<int>(c);
            }
        }
        return -1;
    }

    bool m_progressive = false;
    std::vector<std::uint8_t> m_ids;
    // One array per component, indexed by coefficient position as Ss and Se count them.
    std::vector<std::array<int, 64>> m_level;
};

// Where each zigzag position of a DQT segment lies in the 8x8 block, row by row.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A DQT segment holds one or more tables. Their damage is left to the decoder to report, as
// before; a table that does not fit, or whose precision or number is not one JPEG knows, is
// not recorded, nor is any after it in the segment.
void readQuantTables(const std::uint8_t *p, std::size_t length, Layout &layout)
{
    // Each table is one precision/id byte followed by 64 values of one byte, or 128 bytes for
    // 16-bit values.
    std::size_t pos = 0;
    while (pos < length) {
        const int precision = p[pos] >> 4;
        const int id = p[pos] & 0x0F;
        const std::size_t size = precision == 0 ? 64 : 128;
        // `pos < length` keeps the subtraction from wrapping. Example: with a length of 65, one
        // 8-bit table fits exactly, because 64 is not below 64.
        if (precision > 1 || id > 3 || length - pos - 1 < size) {
            return;
        }
        const std::uint8_t *values = p + pos + 1;
        QuantTable &table = layout.quantTables[std::size_t(id)];
        table.defined = true;
        table.precision = precision == 0 ? 8 : 16;
        for (std::size_t k = 0; k < 64; ++k) {
            // Values arrive in zigzag order; kZigzag puts each one at its place in the block, so
            // `values` ends up row by row. 16-bit values are big-endian.
            table.values[kZigzag[k]] =
                precision == 0 ? values[k] : static_cast<std::uint16_t>(be16(values + 2 * k));
        }
        pos += 1 + size;
    }
}

std::string readFrame(const std::uint8_t *p, std::size_t length, std::uint8_t marker,
                      Layout &layout, Progression &progression)
{
    // The fixed part of the body is precision, height, width and the component count, 6 bytes in
    // all.
    if (length < 6) {
        return kDamaged;
    }
    // The height comes before the width in a frame header.
    layout.height = be16(p + 1);
    layout.width = be16(p + 3);
    layout.components = p[5];
    // For example, 3 components need 6 + 9 = 15 bytes of body.
    if (layout.components == 0 || length < 6 + 3 * std::size_t(layout.components)) {
        return kDamaged;
    }
    if (layout.width == 0 || layout.height == 0) {
        return "the picture declares no size";
    }
    // The frame marker decides multiScan first; readJpeg may set it later for a first scan that is
    // not interleaved.
    layout.multiScan = isProgressive(marker);
    progression.reset(layout.multiScan, p + 6, layout.components);
    for (int c = 0; c < layout.components; ++c) {
        // Each component's third byte selects its quantization table. push_back starts from the
        // empty vector that readLayout or readJpegHeader left, because a second frame is refused
        // before this line.
        layout.quantSelectors.push_back(p[6 + 3 * c + 2]);
    }
    // Starting at 1 keeps a sampling factor of 0 from making a divisor of 0 below.
    int hMax = 1;
    int vMax = 1;
    for (int c = 0; c < layout.components; ++c) {
        const std::uint8_t sampling = p[6 + 3 * c + 1];
        hMax = std::max(hMax, sampling >> 4);
        vMax = std::max(vMax, sampling & 0x0F);
    }
    // The decoder's whole-picture coefficient buffer: 64 two-byte values per 8x8 block,
    // each component padded to whole blocks of its own sampling.
    std::uint64_t blocks = 0;
    for (int c = 0; c < layout.components; ++c) {
        const std::uint8_t sampling = p[6 + 3 * c + 1];
        const int h = std::max(1, sampling >> 4);
        const int v = std::max(1, sampling & 0x0F);
        // The component's width is the picture's scaled by h/hMax, rounded up, and then counted in
        // 8-pixel blocks.
        const std::uint64_t w = divUp(divUp(std::uint64_t(layout.width) * h, hMax), 8);
        const std::uint64_t hgt = divUp(divUp(std::uint64_t(layout.height) * v, vMax), 8);
        // Rounds up to whole groups of h by v blocks. Example: 100x50 with luma 2x2 and two 1x1
        // chroma components gives 14*8 = 112 luma blocks and 7*4 = 28 for each chroma component,
        // 168 in all, or 21504 bytes.
        blocks += divUp(w, h) * h * divUp(hgt, v) * v;
    }
    layout.coefficientBytes = blocks * 64 * 2;
    return {};
}

// The entropy-coded data of a scan runs to the next marker other than a restart marker.
bool skipScanData(std::span<const std::uint8_t> d, std::size_t &pos)
{
    while (true) {
        const void *found = std::memchr(d.data() + pos, 0xFF, d.size() - pos);
        if (!found) {
            return false;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) - d.data());
        // An FF as the last byte leaves no marker to read, so the file is cut.
        if (pos + 1 >= d.size()) {
            return false;
        }
        const std::uint8_t next = d[pos + 1];
        // FF00 is a stuffed data byte and FFD0 to FFD7 are restart markers; both belong to the
        // scan, so the search goes on past them.
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            pos += 2;
        } else if (next == 0xFF) {
            // For a run of FF bytes, the search moves one byte at a time so that the next pass
            // looks at the last FF.
            ++pos; // fill byte
        } else {
            // `pos` is left on the marker's FF, which is where readJpeg's loop expects to start.
            return true;
        }
    }
}

// What readJpeg says when asked to stop at the first scan and it got there.
const char *const kFirstScan = "the first scan";

std::string readJpeg(std::span<const std::uint8_t> d, Layout &layout, bool headerOnly = false)
{
    // The file must begin with the start-of-image marker FFD8; fewer than 4 bytes cannot hold
    // another marker after it.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        return kDamaged;
    }
    std::size_t pos = 2;
    bool frame = false;
    Progression progression;
    while (true) {
        if (pos >= d.size()) {
            return kIncomplete;
        }
        // Between segments only a marker may follow; any other byte counts as damage.
        if (d[pos] != 0xFF) {
            return kDamaged;
        }
        // A marker may be preceded by any number of fill bytes.
        while (pos < d.size() && d[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= d.size()) {
            return kIncomplete;
        }
        const std::uint8_t marker = d[pos++];
        if (marker == 0xD9) {
            // End of image: the progression state is kept for checkData. Bytes after this marker
            // are never read.
            layout.progressionComplete = progression.complete();
            return layout.scans > 0 ? std::string() : std::string(kIncomplete);
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // markers without a length
        }
        // A second start-of-image marker, or FF00 outside scan data, counts as damage.
        if (marker == 0xD8 || marker == 0x00) {
            return kDamaged;
        }
        if (d.size() - pos < 2) {
            return kIncomplete;
        }
        // The length counts its own two bytes, so values below 2 are damage and the body is
        // `length - 2` bytes.
        const std::size_t length = be16(d.data() + pos);
        if (length < 2) {
            return kDamaged;
        }
        if (d.size() - pos < length) {
            return kIncomplete;
        }
        const std::uint8_t *body = d.data() + pos + 2;
        const std::size_t bodySize = length - 2;
        // `pos` moves past the whole segment before its body is handled; a scan's data is then
        // skipped from here.
        pos += length;
        if (isFrameMarker(marker)) {
            // Layout and Progression describe a single frame, so a second frame header counts as
            // damage.
            if (frame) {
                return kDamaged;
            }
            frame = true;
            if (std::string error = readFrame(body, bodySize, marker, layout, progression);
                !error.empty()) {
                return error;
            }
        } else if (marker == 0xDA) {
            if (!frame || bodySize < 1) {
                return kDamaged;
            }
            // A first scan without every component is not interleaved: the decoder then
            // buffers the whole picture just as for progressive JPEG.
            if (layout.scans == 0 && body[0] < layout.components) {
                layout.multiScan = true;
            }
            if (!progression.addScan(body, bodySize)) {
                return kDamaged;
            }
            // The walk stops before the scan is counted or its data read, so everything recorded
            // up to the first scan stays in the layout.
            if (headerOnly) {
                return kFirstScan;
            }
            ++layout.scans;
            if (!skipScanData(d, pos)) {
                return kIncomplete;
            }
        } else if (marker == 0xDB && layout.scans == 0) {
            readQuantTables(body, bodySize, layout);
        }
    }
}

// ---- PNG

bool isChunkType(const std::uint8_t *type)
{
    // Four ASCII letters; used only when a checksum is wrong, so that arbitrary bytes are not
    // taken for an ancillary chunk that can be dropped.
    return std::all_of(type, type + 4, [](std::uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

std::string readPng(std::span<const std::uint8_t> d, Layout &layout)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() < 8 || std::memcmp(d.data(), signature, 8) != 0) {
        return kDamaged;
    }
    std::size_t pos = 8;
    bool header = false;
    bool dataEnded = false;
    while (true) {
        // A chunk adds 12 bytes to its data: length, type and CRC, 4 bytes each.
        if (d.size() - pos < 12) {
            return kIncomplete;
        }
        const std::uint32_t length = be32(d.data() + pos);
        const std::uint8_t *type = d.data() + pos + 4;
        // PNG's limit on chunk lengths; it also keeps `12 + length` below from wrapping.
        if (length > 0x7FFFFFFFu) {
            return kDamaged;
        }
        // The check above guarantees at least 12 bytes, so this subtraction cannot wrap.
        if (d.size() - pos - 12 < length) {
            return kIncomplete;
        }
        const std::uint8_t *body = type + 4;
        // The CRC covers the type and the data but not the length.
        const uLong crc = crc32(crc32(0, type, 4), body, length);
        if (crc != be32(body + length)) {
            // Bit 5 of the first letter: lower case for chunks a decoder may do without.
            const bool ancillary = (type[0] & 0x20) != 0;
            // A wrong checksum is tolerated only after IHDR and only for an ancillary chunk whose
            // type is made of letters; any critical chunk fails.
            if (!header || !ancillary || !isChunkType(type)) {
                return "the picture is damaged (checksum error)";
            }
            // The whole chunk, length and CRC included, is recorded so that it can be left out as
            // a unit.
            layout.dropped.push_back({pos, 12 + std::size_t(length)});
            pos += 12 + std::size_t(length);
            continue;
        }
        const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        if (!header) {
            // IHDR must come first, with a 13-byte body.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                return kDamaged;
            }
            header = true;
            layout.width = be32(body);
            layout.height = be32(body + 4);
            layout.bitDepth = body[8];
            layout.colourType = body[9];
            // Byte 12 is the interlace method; bytes 10 and 11 are not read here.
            layout.interlaced = body[12] == 1;
            // A pixel size of 0 means the bit depth does not suit the colour type; for example,
            // colour type 2 with depth 4.
            if (layout.width == 0 || layout.height == 0 || layout.width > 0x7FFFFFFF ||
                layout.height > 0x7FFFFFFF || body[12] > 1 || pngPixelBits(layout) == 0) {
                return kDamaged;
            }
        } else if (isIdat) {
            if (dataEnded) {
                return kDamaged; // picture data must be one run of chunks
            }
            // The offset of the data itself is stored, not the chunk's, so checkData can pass it
            // straight to inflate.
            layout.idat.push_back({static_cast<std::size_t>(body - d.data()), length});
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            // The walk ends at IEND, and nothing after it is read; with no IDAT before it, the
            // file is cut.
            return layout.idat.empty() ? std::string(kIncomplete) : std::string();
        } else if (!layout.idat.empty()) {
            // Any other chunk after the IDATs closes their run. A chunk dropped for its checksum
            // returns earlier, so it does not close the run.
            dataEnded = true;
        }
        pos += 12 + std::size_t(length);
    }
}

// The filtered rows the decoder expects: one filter byte per row of each pass.
std::uint64_t pngDataSize(const Layout &l)
{
    // Each row is one filter byte plus ceil(width*bits/8) bytes; for example, width 10 at 1 bit
    // per pixel gives 3 bytes per row.
    const std::uint64_t bits = static_cast<std::uint64_t>(pngPixelBits(l));
    auto rows = [&](std::uint64_t w, std::uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + divUp(w * bits, 8));
    };
    const std::uint64_t w = static_cast<std::uint64_t>(l.width);
    const std::uint64_t h = static_cast<std::uint64_t>(l.height);
    if (!l.interlaced) {
        return rows(w, h);
    }
    // The seven Adam7 passes as start x, start y, step x and step y.
    static const std::array<std::array<int, 4>, 7> passes = {{{0, 0, 8, 8},
                                                              {4, 0, 8, 8},
                                                              {0, 4, 4, 8},
                                                              {2, 0, 4, 4},
                                                              {0, 2, 2, 4},
                                                              {1, 0, 2, 2},
                                                              {0, 1, 1, 2}}};
    std::uint64_t total = 0;
    for (const auto &[x0, y0, dx, dy] : passes) {
        // Example: with width 5, pass 1 has 1 column, pass 2 has 1 and pass 7 has 5. A pass with
        // no pixels adds no rows and no filter bytes.
        const std::uint64_t pw = w > std::uint64_t(x0) ? divUp(w - x0, dx) : 0;
        const std::uint64_t ph = h > std::uint64_t(y0) ? divUp(h - y0, dy) : 0;
        total += rows(pw, ph);
    }
    return total;
}

std::string checkPngData(std::span<const std::uint8_t> d, const Layout &layout)
{
    const std::uint64_t expected = pngDataSize(layout);
    // More data than the rows need is tolerated, as by the decoder; but not without end.
    const std::uint64_t enough = expected + (1u << 20);
    z_stream zs = {};
    if (inflateInit(&zs) != Z_OK) {
        return "not enough memory";
    }
    // The output is thrown away; this 64 KiB buffer is reused for each call to inflate.
    std::array<std::uint8_t, 1 << 16> scratch;
    std::uint64_t produced = 0;
    int status = Z_OK;
    for (const Range &range : layout.idat) {
        zs.next_in = const_cast<Bytef *>(d.data() + range.offset);
        zs.avail_in = static_cast<uInt>(range.size); // a chunk is below 2^31 bytes
        do {
            zs.next_out = scratch.data();
            zs.avail_out = scratch.size();
            status = inflate(&zs, Z_NO_FLUSH);
            produced += scratch.size() - zs.avail_out;
        } while (status == Z_OK && produced < enough && (zs.avail_in > 0 || zs.avail_out == 0));
        if (status == Z_BUF_ERROR) {
            // Here Z_BUF_ERROR means this chunk's input is used up and the stream continues in the
            // next chunk.
            status = Z_OK; // waits for the next chunk
        }
        if (status != Z_OK || produced >= enough) {
            break;
        }
    }
    inflateEnd(&zs);
    // Z_BUF_ERROR after the last chunk means the data ran out; that case is judged as incomplete
    // below.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return "the picture is damaged (corrupt compressed data)";
    }
    // Example: rows need 3000 bytes and the stream ends after 2999, so the data is incomplete. A
    // stream that has not ended is also incomplete unless it reached the slack limit.
    if (produced < expected || (status != Z_STREAM_END && produced < enough)) {
        return kIncomplete;
    }
    return {};
}

// ---- GIF

// Steps over a chain of sub-blocks; false when it runs past the end of the file.
bool skipSubBlocks(std::span<const std::uint8_t> d, std::size_t &pos)
{
    // A sub-block is a size byte followed by that many bytes; a size of 0 ends the chain and
    // leaves `pos` just after it.
    while (pos < d.size()) {
        const std::size_t size = d[pos];
        ++pos;
        if (size == 0) {
            return true;
        }
        if (d.size() - pos < size) {
            return false;
        }
        pos += size;
    }
    return false;
}

std::string readGif(std::span<const std::uint8_t> d, Layout &layout)
{
    // "GIF8" covers both GIF87a and GIF89a; 13 bytes hold the signature and the logical screen
    // descriptor.
    if (d.size() < 13 || std::memcmp(d.data(), "GIF8", 4) != 0) {
        return kDamaged;
    }
    layout.width = le16(d.data() + 6);
    layout.height = le16(d.data() + 8);
    std::size_t pos = 13;
    // With the global colour table flag set, the table takes 3 * 2^(n+1) bytes, e.g. 768 for n =
    // 7. If `pos` lands past the end, the loop's first check returns.
    if (d[10] & 0x80) {
        pos += 3u << ((d[10] & 7) + 1);
    }
    int delay = 0; // the last Graphic Control Extension's, for the next frame
    // A screen and frames that leave no pixel on a side: nothing any decoder can show.
    const auto shown = [&layout]() -> std::string {
        return layout.width > 0 && layout.height > 0 ? std::string() : std::string(kDamaged);
    };
    while (true) {
        if (pos >= d.size()) {
            // Cut at a block boundary: what was read is whole.
            return layout.frames.empty() ? std::string(kIncomplete) : shown();
        }
        const std::uint8_t block = d[pos++];
        // The trailer byte.
        if (block == 0x3B) {
            return layout.frames.empty() ? std::string(kIncomplete) : shown();
        }
        if (block == 0x21) {
            if (pos >= d.size()) {
                return kIncomplete;
            }
            const std::uint8_t label = d[pos++];
            // The delay is read only if the extension's first sub-block declares at least 4 bytes
            // and the bytes lie inside the file.
            if (label == 0xF9 && d.size() - pos > 4 && d[pos] >= 4) {
                delay = le16(d.data() + pos + 2);
            }
            if (!skipSubBlocks(d, pos)) {
                return kIncomplete;
            }
        } else if (block == 0x2C) {
            // The image descriptor is 9 bytes: left, top, width, height and flags.
            if (d.size() - pos < 9) {
                return kIncomplete;
            }
            GifFrame frame;
            frame.left = le16(d.data() + pos);
            frame.top = le16(d.data() + pos + 2);
            frame.width = le16(d.data() + pos + 4);
            frame.height = le16(d.data() + pos + 6);
            const std::uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) {
                pos += 3u << ((flags & 7) + 1);
            }
            if (pos >= d.size()) {
                return kIncomplete;
            }
            frame.minCodeSize = d[pos++];
            frame.dataOffset = pos;
            // Sizes 1 to 11 keep the clear code at 2048 or below, within the 4096-entry table of
            // checkGifFrame.
            if (frame.minCodeSize < 1 || frame.minCodeSize > 11) {
                return kDamaged;
            }
            if (!skipSubBlocks(d, pos)) {
                return kIncomplete;
            }
            // Frames reaching past the canvas make the decoder grow it.
            layout.width = std::max(layout.width, frame.left + frame.width);
            layout.height = std::max(layout.height, frame.top + frame.height);
            frame.delay = delay;
            // Reset so that one Graphic Control Extension sets the delay of only the next frame.
            delay = 0;
            layout.frames.push_back(frame);
        } else {
            // An unknown block before any frame counts as damage.
            if (layout.frames.empty()) {
                return kDamaged;
            }
            // Zeros to the end are padding; anything else may hide frames.
            layout.framesCutByDamage = std::any_of(d.begin() + std::ptrdiff_t(pos) - 1, d.end(),
                                                   [](std::uint8_t byte) { return byte != 0; });
            return shown();
        }
    }
}

// Counts the pixels an LZW stream gives without producing them: the length of each code's
// string is all that is needed.
std::string checkGifFrame(std::span<const std::uint8_t> d, const GifFrame &frame)
{
    // An empty frame has nothing to check.
    const std::uint64_t wanted = std::uint64_t(frame.width) * std::uint64_t(frame.height);
    if (wanted == 0) {
        return {};
    }
    // Example: a minimum code size of 8 gives clear 256, end 257, first new code 258 and 9-bit
    // codes.
    const unsigned clear = 1u << frame.minCodeSize;
    const unsigned end = clear + 1;
    // Only the entries for literal codes are set here; every later entry is written before any
    // code may use it.
    std::array<std::uint16_t, 4096> length;
    for (unsigned i = 0; i < clear; ++i) {
        length[i] = 1;
    }
    unsigned next = clear + 2;
    unsigned codeSize = frame.minCodeSize + 1;
    int previous = -1;
    std::uint64_t pixels = 0;
    std::uint32_t bits = 0;
    unsigned bitCount = 0;
    std::size_t pos = frame.dataOffset;
    std::size_t blockLeft = 0;
    while (pixels < wanted) {
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                blockLeft = d[pos++]; // the chain was checked to end inside the file
                if (blockLeft == 0) {
                    // A terminator before all pixels were counted means the data is cut.
                    return kIncomplete;
                }
            }
            // GIF packs its codes starting from the least significant bit.
            bits |= std::uint32_t{d[pos++]} << bitCount;
            bitCount += 8;
            --blockLeft;
        }
        const unsigned code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            next = clear + 2;
            codeSize = frame.minCodeSize + 1;
            previous = -1;
            continue;
        }
        if (code == end) {
            // The end code before every pixel was counted means the frame is incomplete.
            return kIncomplete;
        }
        // The first code after a clear code must be a literal; it gives one pixel and adds no
        // table entry.
        if (previous < 0) {
            if (code >= clear) {
                return "the picture is damaged (corrupt compressed data)";
            }
            pixels += 1;
            previous = static_cast<int>(code);
            continue;
        }
        // A code may name at most the entry about to be made; that entry cannot exist once the
        // table is full.
        if (code > next || (code == next && next >= 4096)) {
            return "the picture is damaged (corrupt compressed data)";
        }
        // The new entry is the previous string followed by one pixel, so its length is one more.
        const unsigned added = length[static_cast<unsigned>(previous)] + 1u;
        if (next < 4096) {
            length[next] = static_cast<std::uint16_t>(added);
            ++next;
            // The code size grows when `next` reaches 2^codeSize, up to 12 bits; e.g. at 512 it
            // grows from 9 to 10.
            if (next == (1u << codeSize) && codeSize < 12) {
                ++codeSize;
            }
        }
        // When `code == next`, the length was set just above, so it is never read unset.
        pixels += length[code];
        previous = static_cast<int>(code);
    }
    // Data after the last pixel needed is not read.
    return {};
}

} // namespace

// Returns 0 for a combination of depth and colour type that PNG does not define; e.g. colour type
// 6 at depth 16 gives 64.
int pngPixelBits(const Layout &l)
{
    const int depth = l.bitDepth;
    const bool normal = depth == 8 || depth == 16;
    switch (l.colourType) {
    case 0:
        return normal || depth == 1 || depth == 2 || depth == 4 ? depth : 0;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? depth : 0;
    case 2:
        return normal ? 3 * depth : 0;
    case 4:
        return normal ? 2 * depth : 0;
    case 6:
        return normal ? 4 * depth : 0;
    default:
        return 0;
    }
}

std::string readLayout(Kind kind, std::span<const std::uint8_t> data, Layout &layout)
{
    // Resetting the layout means nothing from an earlier file remains, which readFrame's push_back
    // relies on.
    layout = {};
    switch (kind) {
    case Kind::Jpeg:
        return readJpeg(data, layout);
    case Kind::Png:
        return readPng(data, layout);
    case Kind::Gif:
        return readGif(data, layout);
    }
    // Reached only for a value outside the enum.
    return kDamaged;
}

// Any reason other than reaching the first scan or a cut file is reported as damage, including a
// picture that declares no size.
HeaderRead readJpegHeader(std::span<const std::uint8_t> data, Layout &layout)
{
    layout = {};
    const std::string result = readJpeg(data, layout, true);
    if (result == kFirstScan) {
        return HeaderRead::Complete;
    }
    return result == kIncomplete ? HeaderRead::Incomplete : HeaderRead::Damaged;
}

std::string checkData(Kind kind, std::span<const std::uint8_t> data, const Layout &layout,
                      std::size_t frames)
{
    // JPEG data is not decoded here; only the progression recorded by readLayout is judged.
    if (kind == Kind::Jpeg && !layout.progressionComplete) {
        return kIncomplete;
    }
    if (kind == Kind::Png) {
        return checkPngData(data, layout);
    }
    if (kind == Kind::Gif) {
        // Asking for more frames than were listed checks only those listed.
        const std::size_t count = std::min(frames, layout.frames.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (std::string error = checkGifFrame(data, layout.frames[i]); !error.empty()) {
                return error;
            }
        }
    }
    return {};
}

} // namespace picture
