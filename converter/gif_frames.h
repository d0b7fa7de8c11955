#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <vips/vips8>

namespace convert::gif {

struct Colour
{
    std::uint8_t r, g, b;
};

// A box of pixels; right and bottom are exclusive.
struct Box
{
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// The smallest box holding both.
Box unite(const Box &a, const Box &b);

// Where the encoded bytes go; false when they could not be written.
using Sink = std::function<bool(const std::uint8_t *, std::size_t)>;

// Writes a GIF of one or more frames, all with one palette, frame by frame as they come:
// only the previous frame is kept. Each frame after the first holds only the box of pixels
// that differ from what the viewer already shows (by more than a few levels), and inside it
// the unchanged pixels are transparent, so that still backgrounds cost almost nothing. Transparent
// pixels (alpha under half) stay transparent: a frame that must clear pixels the one before had
// drawn has the one before restore its box to the background. Pixels take the nearest palette
// colour, without dithering, so that what does not change keeps the same index from frame to frame.
class Writer
{
public:
    // `loop` counts the plays, as libvips does: 0 for ever, 1 once (no loop block).
    Writer(Sink sink, int width, int height, int loop, std::vector<Colour> palette);

    // One frame of width x height pixels, 3 (RGB) or 4 (RGBA) bytes each, shown for
    // `delayMs` milliseconds. False when the sink failed.
    bool add(const std::uint8_t *pixels, int bands, int delayMs);

    // The same for a frame of which only `region` may differ from the one before;
    // `pixels` holds just that box. An empty region repeats the frame before.
    bool add(const std::uint8_t *pixels, int bands, Box region, int delayMs);

    // Writes the last frame and the trailer. False when the sink failed.
    bool finish();

    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    std::uint8_t nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    bool writePending(int disposal);
    bool put(const std::vector<std::uint8_t> &bytes);

    Sink m_sink;
    int m_width;
    int m_height;
    std::vector<Colour> m_palette;
    std::uint8_t m_transparent;
    int m_tableBits;
    std::vector<std::uint8_t> m_close;  // [a << 8 | b]: colours that count as the same
    std::vector<std::uint16_t> m_cache; // 6 bits a channel -> palette index + 1, 0 unknown
    std::vector<std::uint8_t> m_shown;  // what the viewer shows before the pending frame
    std::vector<std::uint8_t> m_target; // the frame being added, as palette indices
    std::vector<std::uint8_t> m_draw;   // the pending frame: index, or transparent to keep
    Box m_box;
    int m_delayMs = 0;
    bool m_pending = false;
    bool m_written = false;
    bool m_ok = true;
};

// A decoded frame made ready for the GIF: resampled to the result's size, in sRGB.
using PrepareFrame = std::function<vips::VImage(const vips::VImage &)>;

// Writes the pages of `strip` (frames of equal height, top to bottom, with the loader's
// "delay" and "loop"), one frame at a time through `prepare`, keeping every frame and its
// delay. `again` is a second decode of the same strip: the palette is chosen from a sample
// of all frames before the first is written. False when the sink failed.
bool writeAnimation(const vips::VImage &strip, int pages, const vips::VImage &again,
                    const PrepareFrame &prepare, const Sink &sink);

// Writes one picture as a GIF. False when the sink failed.
bool writeStill(const vips::VImage &image, const Sink &sink);

// Up to 255 colours for sampled RGBA pixels, chosen by libimagequant, which libvips holds
// inside and offers only through its GIF encoder.
std::vector<Colour> paletteOf(std::vector<std::uint8_t> rgba);

} // namespace convert::gif
