/*
 * Writes GIF89a files with its own encoder. A Writer keeps three palette-index planes: what a
 * viewer shows, the target of the latest frame, and the pending frame's pixels to draw. It holds
 * each frame back until the next one arrives, so it can choose that frame's disposal, and it
 * encodes only each frame's changed box with LZW. paletteOf has libvips quantise a sample of
 * pixels. writeStill makes one frame. writeAnimation streams a decoded strip through
 * vips_sink_disc into Animation, which resamples only the part of each frame that changed input
 * pixels reach. A Writer needs its constructor, then add once per frame, then finish.
 */
#include "gif_frames.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "filter_reach.h"

namespace convert::gif {
namespace {

// Colours this close (squared distance in RGB, about four to five levels a channel) count as
// unchanged between frames: the noise of a video's frames then costs next to nothing, for
// about 2 dB on such a video and nothing measurable on a still background (bench/gif.sh).
constexpr int kSameColour = 64;
// A pixel keeps the colour on show unless that is worse for it than its nearest palette
// entry by more than this, so that a level or two of change does not flip it to a
// neighbouring entry.
constexpr int kSlack = 48;

// Squared RGB distance between a pixel's first three bytes and a palette colour, from 0 to 3 ×
// 255².
int distance(const std::uint8_t *p, const Colour &c)
{
    const int dr = p[0] - c.r;
    const int dg = p[1] - c.g;
    const int db = p[2] - c.b;
    return dr * dr + dg * dg + db * db;
}

// Little-endian 16-bit value, as GIF stores sizes and delays.
void putShort(std::vector<std::uint8_t> &out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// GIF's variable-length LZW, its codes packed from the low bit up into blocks of at most 255
// bytes. The dictionary is a small hash table; a clear only bumps its generation.
class Lzw
{
public:
    // With minimum code size m, code 2^m clears and 2^m + 1 ends the data. For m = 8 these are 256
    // and 257, and new strings start at 258.
    explicit Lzw(int minCodeSize)
        : m_min(minCodeSize)
        , m_clear(1 << minCodeSize)
    {
    }

    // Writes the minimum code size byte, the codes in sub-blocks, and a zero-length block. It
    // reads data[0] before the loop, so count must be at least one; writePending always passes a
    // box of at least one pixel.
    void encode(const std::uint8_t *data, std::size_t count, std::vector<std::uint8_t> &out)
    {
        m_out = &out;
        out.push_back(static_cast<std::uint8_t>(m_min));
        m_block.clear();
        reset();
        emit(m_clear);
        int prefix = data[0];
        for (std::size_t i = 1; i < count; ++i) {
            const int c = data[i];
            // prefix is below 4096 and c below 256, so the key identifies the pair exactly.
            const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(c);
            // Multiplicative hashing keeps the top 13 bits, and collisions probe linearly. Slots
            // of an older generation count as empty. The table has 8192 slots but a generation
            // holds fewer than 4096 entries, so every probe reaches a match or a free slot.
            std::size_t slot = (key * 2654435761u) >> (32 - kHashBits);
            while (m_generation[slot] == m_current && m_keys[slot] != key) {
                slot = (slot + 1) & (kHashSize - 1);
            }
            // The pair is known, so the string grows and nothing is written yet.
            if (m_generation[slot] == m_current) {
                prefix = m_codes[slot];
                continue;
            }
            emit(prefix);
            if (m_next < 4096) {
                m_generation[slot] = m_current;
                m_keys[slot] = key;
                m_codes[slot] = static_cast<std::uint16_t>(m_next);
                ++m_next;
                // The code width grows by one bit once the next free code passes 2^width, and
                // never beyond the 12 bits GIF allows.
                if (m_next > (1 << m_codeSize) && m_codeSize < 12) {
                    ++m_codeSize;
                }
            } else {
                // With all 4096 codes used, the clear code is written at the current width before
                // reset returns the width to m + 1, matching where a decoder restarts.
                emit(m_clear);
                reset();
            }
            prefix = c;
        }
        // The last string, then the end code, any leftover bits padded to a byte, the last partial
        // block, and the terminating zero-length block.
        emit(prefix);
        emit(m_clear + 1);
        if (m_bits > 0) {
            byte(static_cast<std::uint8_t>(m_buffer));
        }
        flushBlock();
        out.push_back(0);
    }

private:
    static constexpr int kHashBits = 13;
    static constexpr std::size_t kHashSize = std::size_t(1) << kHashBits;

    // Bumping the generation empties the dictionary without touching it. If the counter wraps to
    // zero, every slot is wiped so that stale entries cannot match.
    void reset()
    {
        if (++m_current == 0) {
            std::fill(m_generation.begin(), m_generation.end(), 0u);
            m_current = 1;
        }
        m_next = m_clear + 2;
        m_codeSize = m_min + 1;
    }

    // Codes are packed from the low bit up. At most 7 leftover bits plus a 12-bit code fit in the
    // 32-bit buffer.
    void emit(int code)
    {
        m_buffer |= std::uint32_t(code) << m_bits;
        m_bits += m_codeSize;
        while (m_bits >= 8) {
            byte(static_cast<std::uint8_t>(m_buffer & 0xFF));
            m_buffer >>= 8;
            m_bits -= 8;
        }
    }

    void byte(std::uint8_t value)
    {
        m_block.push_back(value);
        if (m_block.size() == 255) {
            flushBlock();
        }
    }

    // Each sub-block is prefixed by its length, from 1 to 255.
    void flushBlock()
    {
        if (m_block.empty()) {
            return;
        }
        m_out->push_back(static_cast<std::uint8_t>(m_block.size()));
        m_out->insert(m_out->end(), m_block.begin(), m_block.end());
        m_block.clear();
    }

    int m_min;
    int m_clear;
    int m_next = 0;
    int m_codeSize = 0;
    std::uint32_t m_buffer = 0;
    int m_bits = 0;
    std::uint32_t m_current = 0;
    std::vector<std::uint32_t> m_generation = std::vector<std::uint32_t>(kHashSize, 0u);
    std::vector<std::uint32_t> m_keys = std::vector<std::uint32_t>(kHashSize);
    std::vector<std::uint16_t> m_codes = std::vector<std::uint16_t>(kHashSize);
    std::vector<std::uint8_t> m_block;
    std::vector<std::uint8_t> *m_out = nullptr;
};

// 3 or 4 bands of uchar, as the writer takes them.
vips::VImage readyBands(vips::VImage image)
{
    // One or two bands become sRGB, giving three or four; more than four keep the first four.
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    if (image.bands() < 3) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.bands() > 4) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    }
    return image;
}

struct Pixels
{
    // Buffer allocated by libvips or g_malloc, released with g_free.
    std::unique_ptr<std::uint8_t, void (*)(void *)> data{nullptr, g_free};
    int width = 0;
    int height = 0;
    int bands = 0;
};

// Renders the whole frame into one block of memory.
Pixels computed(const vips::VImage &frame)
{
    Pixels pixels;
    std::size_t size = 0;
    pixels.data.reset(static_cast<std::uint8_t *>(frame.write_to_memory(&size)));
    pixels.width = frame.width();
    pixels.height = frame.height();
    pixels.bands = frame.bands();
    return pixels;
}

// The pixels are wrapped, not copied, so the Pixels must outlive every use of the image returned.
vips::VImage imageOf(const Pixels &pixels)
{
    return vips::VImage::new_from_memory(
               pixels.data.get(),
               std::size_t(pixels.width) * std::size_t(pixels.height) * std::size_t(pixels.bands),
               pixels.width, pixels.height, pixels.bands, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Every `step`-th pixel each way, so that the sample keeps real colours and stays small.
int stepFor(double pixels, double most)
{
    // Example: 1920×1080 is 2,073,600 pixels. 2,073,600 / 500,000 is 4.15, whose square root
    // rounded up gives a step of 3, so 640×360 = 230,400 pixels are sampled.
    return std::max(1, static_cast<int>(std::ceil(std::sqrt(pixels / most))));
}

constexpr double kSamplePixels = 500'000;

// The box of pixels that differ between two frames of the same size.
Box changedBox(const Pixels &a, const Pixels &b)
{
    // Boxes run from left/top inclusive to right/bottom exclusive. Identical frames give an empty
    // box. Rows are matched from the top and the bottom with memcmp. The bottom scan needs no
    // bound, since row `top` is known to differ.
    const std::size_t row = std::size_t(a.width) * std::size_t(a.bands);
    auto same = [&](int y) {
        return std::memcmp(a.data.get() + row * std::size_t(y), b.data.get() + row * std::size_t(y),
                           row) == 0;
    };
    int top = 0;
    while (top < a.height && same(top)) {
        ++top;
    }
    if (top == a.height) {
        return {};
    }
    int bottom = a.height;
    while (same(bottom - 1)) {
        --bottom;
    }
    int left = a.width;
    int right = 0;
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t *p = a.data.get() + row * std::size_t(y);
        const std::uint8_t *q = b.data.get() + row * std::size_t(y);
        int x = 0;
        // Each row narrows left and right only past the best found so far, so later rows compare
        // fewer pixels.
        while (x < left &&
               std::memcmp(p + x * a.bands, q + x * a.bands, std::size_t(a.bands)) == 0) {
            ++x;
        }
        left = std::min(left, x);
        int r = a.width;
        while (r > right && std::memcmp(p + (r - 1) * a.bands, q + (r - 1) * a.bands,
                                        std::size_t(a.bands)) == 0) {
            --r;
        }
        right = std::max(right, r);
    }
    return {left, top, right, bottom};
}

// The result pixels that input pixels in `box` can reach.
Box reach(const Box &box, double sx, double sy, int width, int height)
{
    // Widens the input box by the filter reach, scales it to result pixels, pads two more each way
    // and clamps to the result size. Example at scale 2, reach 7: input 10..20 maps to floor(3 ×
    // 2) - 2 = 4 and ceil(27 × 2) + 2 = 56.
    if (box.empty()) {
        return {};
    }
    auto span = [](int from, int to, double scale, int size) {
        const double support = filterReach(scale);
        const int first = static_cast<int>(std::floor((from - support) * scale)) - 2;
        const int last = static_cast<int>(std::ceil((to + support) * scale)) + 2;
        return std::pair{std::clamp(first, 0, size), std::clamp(last, 0, size)};
    };
    const auto [left, right] = span(box.left, box.right, sx, width);
    const auto [top, bottom] = span(box.top, box.bottom, sy, height);
    return {left, top, right, bottom};
}

std::vector<int> delaysOf(const vips::VImage &strip, int pages)
{
    std::vector<int> delays;
    if (strip.get_typeof("delay") != 0) {
        delays = strip.get_array_int("delay");
    }
    // Missing delays default to 100 ms, and a short list repeats its last entry: [40, 80] over
    // four pages gives [40, 80, 80, 80].
    delays.resize(std::size_t(pages), delays.empty() ? 100 : delays.back());
    return delays;
}

} // namespace

// An empty box adds nothing to the union.
Box unite(const Box &a, const Box &b)
{
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

Writer::Writer(Sink sink, int width, int height, int loop, std::vector<Colour> palette)
    : m_sink(std::move(sink))
    , m_width(width)
    , m_height(height)
    , m_palette(std::move(palette))
{
    // An empty palette gets one black entry. At most 255 entries are kept, so the index after the
    // last one is free to mean transparent.
    if (m_palette.empty()) {
        m_palette.push_back({0, 0, 0});
    }
    if (m_palette.size() > 255) {
        m_palette.resize(255);
    }
    m_transparent = static_cast<std::uint8_t>(m_palette.size());
    // The smallest table size with room for the palette plus transparent: 200 colours need 201
    // entries, so 8 bits; 3 colours need 2 bits.
    m_tableBits = 1;
    while ((1u << m_tableBits) < m_palette.size() + 1) {
        ++m_tableBits;
    }
    // Nearest-colour cache with 6 bits per channel; 0 means unknown, otherwise the value is index
    // + 1.
    m_cache.assign(std::size_t(1) << 18, 0);
    // Which pairs of palette entries count as the same colour; transparent matches nothing.
    m_close.assign(std::size_t(1) << 16, 0);
    for (std::size_t a = 0; a < m_palette.size(); ++a) {
        for (std::size_t b = 0; b < m_palette.size(); ++b) {
            const int dr = m_palette[a].r - m_palette[b].r;
            const int dg = m_palette[a].g - m_palette[b].g;
            const int db = m_palette[a].b - m_palette[b].b;
            // Indexed a << 8 | b. Pairs that include the transparent index stay 0, because the
            // loops stop below it.
            m_close[a << 8 | b] = dr * dr + dg * dg + db * db <= kSameColour;
        }
    }
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // All three planes start transparent: nothing is on show and nothing is drawn.
    m_shown.assign(pixels, m_transparent);
    m_target.assign(pixels, m_transparent);
    m_draw.assign(pixels, m_transparent);

    std::vector<std::uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
    putShort(head, width);
    putShort(head, height);
    // Global colour table present, colour resolution 7, and table size 2^(m_tableBits).
    head.push_back(static_cast<std::uint8_t>(0xF0 | (m_tableBits - 1)));
    head.push_back(m_transparent); // background: transparent
    head.push_back(0);
    // The table is padded with black to the full power of two.
    for (std::size_t i = 0; i < (std::size_t(1) << m_tableBits); ++i) {
        const Colour c = i < m_palette.size() ? m_palette[i] : Colour{0, 0, 0};
        head.insert(head.end(), {c.r, c.g, c.b});
    }
    // A loop of 1 writes no NETSCAPE block, so the animation plays once. A loop of 3 writes 2
    // repeats; 0 or less loops for ever.
    if (loop != 1) {
        // The block counts the repeats after the first play; 0 repeats for ever.
        const int repeats = loop <= 0 ? 0 : std::min(loop - 1, 65535);
        head.insert(head.end(), {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.',
                                 '0', 0x03, 0x01});
        putShort(head, repeats);
        head.push_back(0);
    }
    put(head);
}

// After the first failed write the sink is never called again, and every later call returns false.
bool Writer::put(const std::vector<std::uint8_t> &bytes)
{
    if (m_ok && !m_sink(bytes.data(), bytes.size())) {
        m_ok = false;
    }
    return m_ok;
}

std::uint8_t Writer::nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Example: r = 201 falls in cell 50 (201 >> 2). Its centre is 200 + 2 = 202, which is what the
    // palette is measured against.
    const std::size_t key = (std::size_t(r >> 2) << 12) | (std::size_t(g >> 2) << 6) | (b >> 2);
    if (const std::uint16_t known = m_cache[key]) {
        return static_cast<std::uint8_t>(known - 1);
    }
    // The middle of the cell stands for all of it, so the answer does not depend on which
    // colour of the cell came first.
    const int cr = (r & ~3) + 2;
    const int cg = (g & ~3) + 2;
    const int cb = (b & ~3) + 2;
    int best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < m_palette.size(); ++i) {
        const int dr = cr - m_palette[i].r;
        const int dg = cg - m_palette[i].g;
        const int db = cb - m_palette[i].b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    m_cache[key] = static_cast<std::uint16_t>(best + 1);
    return static_cast<std::uint8_t>(best);
}

// Adds a whole frame.
bool Writer::add(const std::uint8_t *pixels, int bands, int delayMs)
{
    return add(pixels, bands, Box{0, 0, m_width, m_height}, delayMs);
}

// Maps the region's pixels to indices in m_target, where alpha below 128 means transparent. If a
// frame is pending, it chooses that frame's disposal and writes it. It then works out which pixels
// must change from m_shown and marks them in m_draw, and leaves this frame pending. `pixels` holds
// the region's rows, `bands` bytes a pixel. An empty region reads nothing, so `pixels` may then be
// null.
bool Writer::add(const std::uint8_t *pixels, int bands, Box region, int delayMs)
{
    // The first frame always covers the whole picture, whatever region it is given.
    const bool first = !m_pending && !m_written;
    if (first) {
        region = {0, 0, m_width, m_height};
    }
    const std::size_t regionWidth = std::size_t(std::max(0, region.right - region.left));
    for (int y = region.top; y < region.bottom; ++y) {
        const std::uint8_t *p =
            pixels + std::size_t(y - region.top) * regionWidth * std::size_t(bands);
        std::uint8_t *q =
            &m_target[std::size_t(y) * std::size_t(m_width) + std::size_t(region.left)];
        for (std::size_t x = 0; x < regionWidth; ++x, p += bands) {
            q[x] = bands == 4 && p[3] < 128 ? m_transparent : nearest(p[0], p[1], p[2]);
        }
    }
    // Outside the region the picture is what it was, and already on show.
    Box look = region;
    if (m_pending) {
        // What the pending frame leaves on show; pixels it must leave transparent for this
        // frame are cleared by restoring its box, which first grows to take them in.
        Box clear{m_width, m_height, 0, 0};
        for (int y = region.top; y < region.bottom; ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(m_width);
            for (int x = region.left; x < region.right; ++x) {
                const std::size_t i = row + std::size_t(x);
                // What the screen holds once the pending frame is drawn: its own pixel where it
                // draws one, otherwise what was already shown.
                const std::uint8_t shown = m_draw[i] != m_transparent ? m_draw[i] : m_shown[i];
                if (m_target[i] == m_transparent && shown != m_transparent) {
                    clear.left = std::min(clear.left, x);
                    clear.right = std::max(clear.right, x + 1);
                    clear.top = std::min(clear.top, y);
                    clear.bottom = std::max(clear.bottom, y + 1);
                }
            }
        }
        // Disposal 1 leaves the pending frame in place. Disposal 2, chosen when some pixel has to
        // become transparent, restores the frame's whole box to the transparent background.
        int disposal = 1;
        if (!clear.empty()) {
            m_box = unite(m_box, clear);
            // Everything the restore clears must be drawn again where it is not transparent.
            look = unite(look, m_box);
            disposal = 2;
        }
        if (!writePending(disposal)) {
            return false;
        }
    }

    // The box of what changes; the first frame is whole, whatever it holds.
    Box box{m_width, m_height, 0, 0};
    for (int y = look.top; y < look.bottom; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(m_width);
        for (int x = look.left; x < look.right; ++x) {
            const std::size_t i = row + std::size_t(x);
            const std::uint8_t target = m_target[i];
            const std::uint8_t shown = m_shown[i];
            // Index pairs within kSameColour of each other count as unchanged.
            bool changed = target != shown && !m_close[std::size_t(target) << 8 | shown];
            // Inside the region, where the true colour is known, both opaque: the shown colour
            // stays unless it is worse than the target by more than kSlack and by more than
            // kSameColour. Example: distance 100 to shown and 40 to target gives max(88, 64) = 88,
            // and 100 > 88, so the pixel is redrawn.
            if (changed && target != m_transparent && shown != m_transparent && y >= region.top &&
                y < region.bottom && x >= region.left && x < region.right) {
                const std::uint8_t *p = pixels + (std::size_t(y - region.top) * regionWidth +
                                                  std::size_t(x - region.left)) *
                                                     std::size_t(bands);
                changed = distance(p, m_palette[shown]) >
                          std::max(distance(p, m_palette[target]) + kSlack, kSameColour);
            }
            if (changed) {
                m_draw[i] = m_target[i];
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
    }
    if (first) {
        box = {0, 0, m_width, m_height};
    } else if (box.empty()) {
        // Nothing changes, but the frame and its delay stay: one pixel that keeps its colour.
        box = {0, 0, 1, 1};
    }
    // The frame stays pending; its disposal is chosen when the next frame arrives or when finish
    // is called.
    m_box = box;
    m_delayMs = delayMs;
    m_pending = true;
    return m_ok;
}

// Graphic Control Extension with the disposal in bits 2 to 4 and the transparency flag set. The
// delay is rounded to hundredths of a second, e.g. 45 ms gives (45 + 5) / 10 = 5. Then an image
// descriptor without a local table, and the indices of the box at a minimum code size of at least
// 2, as GIF requires.
bool Writer::writePending(int disposal)
{
    const Box &b = m_box;
    std::vector<std::uint8_t> indices;
    indices.reserve(std::size_t(b.right - b.left) * std::size_t(b.bottom - b.top));
    for (int y = b.top; y < b.bottom; ++y) {
        const std::uint8_t *row = &m_draw[std::size_t(y) * std::size_t(m_width)];
        indices.insert(indices.end(), row + b.left, row + b.right);
    }
    std::vector<std::uint8_t> out = {0x21, 0xF9, 0x04,
                                     static_cast<std::uint8_t>((disposal << 2) | 1)};
    putShort(out, std::clamp((m_delayMs + 5) / 10, 0, 65535));
    out.push_back(m_transparent);
    out.push_back(0);
    out.push_back(0x2C);
    putShort(out, b.left);
    putShort(out, b.top);
    putShort(out, b.right - b.left);
    putShort(out, b.bottom - b.top);
    out.push_back(0);
    Lzw(std::max(2, m_tableBits)).encode(indices.data(), indices.size(), out);

    // What the viewer shows afterwards: the frame drawn, then its box restored if asked.
    for (int y = b.top; y < b.bottom; ++y) {
        // m_draw is cleared in the box so that the next frame starts with nothing to draw.
        for (int x = b.left; x < b.right; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(m_width) + std::size_t(x);
            if (disposal == 2) {
                m_shown[i] = m_transparent;
            } else if (m_draw[i] != m_transparent) {
                m_shown[i] = m_draw[i];
            }
            m_draw[i] = m_transparent;
        }
    }
    m_pending = false;
    m_written = true;
    return put(out);
}

// A frame still pending keeps disposal 1; then the trailer byte ends the file.
bool Writer::finish()
{
    if (m_pending && !writePending(1)) {
        return false;
    }
    return put({0x3B});
}

namespace {

// Every `step`-th pixel each way, as RGBA, added to `rgba`.
void addSample(const std::uint8_t *pixels, int width, int height, int bands, int step,
               std::vector<std::uint8_t> &rgba)
{
    // Rows and columns both start at 0, so a picture smaller than step in a direction still gives
    // its first pixel.
    for (int y = 0; y < height; y += step) {
        const std::uint8_t *row = pixels + std::size_t(y) * std::size_t(width) * std::size_t(bands);
        for (int x = 0; x < width; x += step) {
            const std::uint8_t *p = row + std::size_t(x) * std::size_t(bands);
            rgba.insert(rgba.end(), {p[0], p[1], p[2], std::uint8_t(bands == 4 ? p[3] : 255)});
        }
    }
}

// The same over every frame of a strip, read through one sink.
std::vector<std::uint8_t> sampleOf(const vips::VImage &strip, int step)
{
    // vips_sink_disc calls back with areas in order. The strip holds its pages stacked, so y %
    // step counts rows across the whole strip. Columns are counted from each area's left edge.
    struct Context
    {
        int step;
        std::vector<std::uint8_t> rgba;
    } context{step, {}};
    if (vips_sink_disc(
            strip.get_image(),
            [](VipsRegion *region, VipsRect *area, void *data) -> int {
                auto *c = static_cast<Context *>(data);
                for (int y = area->top; y < area->top + area->height; ++y) {
                    if (y % c->step == 0) {
                        addSample(reinterpret_cast<const std::uint8_t *>(
                                      VIPS_REGION_ADDR(region, area->left, y)),
                                  area->width, 1, region->im->Bands, c->step, c->rgba);
                    }
                }
                return 0;
            },
            &context) != 0) {
        throw vips::VError();
    }
    return std::move(context.rgba);
}

// The frames of an animation as the decoder delivers them, top to bottom through one sink:
// a pipeline of its own for each page would make libvips walk every earlier one again.
class Animation
{
public:
    // A strip without loop metadata gets 0, which loops for ever.
    Animation(const vips::VImage &strip, int pages, const vips::VImage &again,
              const PrepareFrame &prepare, const Sink &sink)
        : m_pages(pages)
        , m_pageHeight(strip.height() / pages)
        , m_again(again)
        , m_prepare(prepare)
        , m_sink(sink)
        , m_loop(strip.get_typeof("loop") != 0 ? strip.get_int("loop") : 0)
        , m_delays(delaysOf(strip, pages))
    {
        m_incoming.width = strip.width();
        m_incoming.height = m_pageHeight;
        m_incoming.bands = strip.bands();
        m_rowBytes = std::size_t(strip.width()) * std::size_t(strip.bands());
    }

    // Rows of the strip, in order.
    bool take(VipsRegion *region, const VipsRect &area)
    {
        // Each row is copied into the incoming page at y mod the page height, and the page's last
        // row hands it to frame. The buffer is allocated on demand, because frame moves it away.
        for (int y = area.top; y < area.top + area.height; ++y) {
            if (!m_incoming.data) {
                m_incoming.data.reset(
                    static_cast<std::uint8_t *>(g_malloc(m_rowBytes * std::size_t(m_pageHeight))));
            }
            std::memcpy(m_incoming.data.get() + m_rowBytes * std::size_t(y % m_pageHeight),
                        VIPS_REGION_ADDR(region, 0, y), m_rowBytes);
            if (y % m_pageHeight == m_pageHeight - 1 && !frame(y / m_pageHeight)) {
                return false;
            }
        }
        return true;
    }

    bool finish() { return m_writer && m_writer->finish(); }

    std::exception_ptr failure;
    bool sinkFailed = false;

private:
    // next takes the buffer while m_incoming keeps its size, so take allocates afresh. An
    // exception cannot pass through the C callback, so it is stored in failure, and returning
    // false stops the sink.
    bool frame(int page)
    {
        Pixels next = std::move(m_incoming);
        m_incoming.width = next.width;
        m_incoming.height = next.height;
        m_incoming.bands = next.bands;
        const int delay = m_delays[std::size_t(page)];
        try {
            if (page == 0) {
                return start(std::move(next), delay);
            }
            // Only the result pixels that the changed input pixels reach are made again.
            const Box box =
                reach(changedBox(m_shown, next), m_sx, m_sy, m_writer->width(), m_writer->height());
            bool ok = true;
            if (box.empty()) {
                // An empty box reads no pixels; add still keeps the frame for its delay.
                ok = m_writer->add(nullptr, next.bands, box, delay);
            } else {
                // The crop is applied before rendering, so only the box is computed from the
                // prepared frame.
                const Pixels part =
                    computed(readyBands(m_prepare(imageOf(next)))
                                 .extract_area(box.left, box.top, box.right - box.left,
                                               box.bottom - box.top));
                ok = m_writer->add(part.data.get(), part.bands, box, delay);
            }
            m_shown = std::move(next);
            sinkFailed = !ok;
            return ok;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    }

    // Renders the first frame whole, which fixes the scale of every later one, builds the palette,
    // creates the Writer with the result's size, and adds the frame.
    bool start(Pixels shown, int delay)
    {
        const Pixels first = computed(readyBands(m_prepare(imageOf(shown))));
        m_sx = double(first.width) / shown.width;
        m_sy = double(first.height) / shown.height;
        // The palette: colours of every frame, sampled from a second decode (each frame as
        // it is shown, so the sample stays true to them), and the first result frame at its
        // own scale, which holds the blends that resampling makes.
        const int firstStep = stepFor(double(first.width) * first.height, kSamplePixels);
        const int step = stepFor(double(m_again.width()) * m_again.height(), kSamplePixels);
        std::vector<std::uint8_t> sample = sampleOf(m_again, step);
        addSample(first.data.get(), first.width, first.height, first.bands, firstStep, sample);
        m_writer = std::make_unique<Writer>(m_sink, first.width, first.height, m_loop,
                                            paletteOf(std::move(sample)));
        m_shown = std::move(shown);
        sinkFailed = !m_writer->add(first.data.get(), first.bands, delay);
        return !sinkFailed;
    }

    int m_pages;
    int m_pageHeight;
    std::size_t m_rowBytes = 0;
    const vips::VImage &m_again;
    const PrepareFrame &m_prepare;
    const Sink &m_sink;
    int m_loop;
    std::vector<int> m_delays;
    Pixels m_incoming;
    Pixels m_shown;
    double m_sx = 1;
    double m_sy = 1;
    std::unique_ptr<Writer> m_writer;
};

} // namespace

// A stored exception is rethrown first, a failed write returns false, and any other libvips
// failure throws. Only after all three checks pass is the trailer written.
bool writeAnimation(const vips::VImage &strip, int pages, const vips::VImage &again,
                    const PrepareFrame &prepare, const Sink &sink)
{
    Animation animation(strip, pages, again, prepare, sink);
    const int status = vips_sink_disc(
        strip.get_image(),
        [](VipsRegion *region, VipsRect *area, void *context) -> int {
            return static_cast<Animation *>(context)->take(region, *area) ? 0 : -1;
        },
        &animation);
    if (animation.failure) {
        std::rethrow_exception(animation.failure);
    }
    if (animation.sinkFailed) {
        return false;
    }
    if (status != 0) {
        throw vips::VError();
    }
    return animation.finish();
}

// loop 1 writes no NETSCAPE block, and the only frame has no delay.
bool writeStill(const vips::VImage &image, const Sink &sink)
{
    const Pixels pixels = computed(readyBands(image));
    const int step = stepFor(double(pixels.width) * pixels.height, kSamplePixels);
    std::vector<std::uint8_t> sample;
    addSample(pixels.data.get(), pixels.width, pixels.height, pixels.bands, step, sample);
    Writer writer(sink, pixels.width, pixels.height, 1, paletteOf(std::move(sample)));
    return writer.add(pixels.data.get(), pixels.bands, 0) && writer.finish();
}

std::vector<Colour> paletteOf(std::vector<std::uint8_t> rgba)
{
    // The sampled pixels as one picture; their order matters nothing to the histogram.
    constexpr std::size_t kRow = 1024;
    const std::size_t count = rgba.size() / 4;
    const std::size_t rows = (count + kRow - 1) / kRow;
    // Pads the sample to whole rows of 1024 by repeating pixels from its start, e.g. 2500 pixels
    // fill 3 rows with 572 repeats.
    rgba.resize(rows * kRow * 4);
    for (std::size_t i = count; i < rows * kRow; ++i) {
        std::memcpy(&rgba[4 * i], &rgba[4 * (i % count)], 4);
    }
    const int width = static_cast<int>(std::min(count, kRow));
    const vips::VImage sample =
        vips::VImage::new_from_memory(rgba.data(), rgba.size(), width,
                                      static_cast<int>(rgba.size() / 4 / std::size_t(width)), 4,
                                      VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Quantisation is left to libvips: the sample is saved as an undithered GIF and its palette is
    // read back.
    VipsBlob *blob = sample.gifsave_buffer(
        vips::VImage::option()->set("dither", 0.0)->set("keep_duplicate_frames", true));
    std::unique_ptr<VipsBlob, void (*)(VipsBlob *)> owned(
        blob, [](VipsBlob *b) { vips_area_unref(VIPS_AREA(b)); });
    const vips::VImage loaded = vips::VImage::gifload_buffer(blob);
    std::vector<Colour> colours;
    // Without palette metadata the list is empty, and Writer then uses one black entry.
    if (loaded.get_typeof("gif-palette") == 0) {
        return colours;
    }
    // Entries are R, G, B, A bytes; the transparent one is the GIF's own business.
    for (const int entry : loaded.get_array_int("gif-palette")) {
        std::array<std::uint8_t, 4> bytes;
        std::memcpy(bytes.data(), &entry, 4);
        const Colour colour{bytes[0], bytes[1], bytes[2]};
        // Entries with zero alpha and repeated colours are skipped.
        if (bytes[3] == 0 || std::any_of(colours.begin(), colours.end(), [&](const Colour &c) {
                return c.r == colour.r && c.g == colour.g && c.b == colour.b;
            })) {
            continue;
        }
        colours.push_back(colour);
    }
    // At most 255 colours are kept, leaving the next index for transparency.
    if (colours.size() > 255) {
        colours.resize(255);
    }
    return colours;
}

} // namespace convert::gif
