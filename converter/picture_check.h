#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Reads the block structure of JPEG, PNG and GIF files before any decoder sees them. The
// decoders trust declared lengths and sizes, keep going over damage and may allocate for a
// size the file cannot fill; what is checked here does not depend on the library's version.
namespace picture {

enum class Kind { Jpeg, Png, Gif };

struct Range
{
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct GifFrame
{
    // Its Graphic Control Extension's delay, in hundredths of a second; 0 without one.
    int delay = 0;
    long long left = 0;
    long long top = 0;
    long long width = 0;
    long long height = 0;
    int minCodeSize = 0;
    std::size_t dataOffset = 0; // the first sub-block of the LZW data
};

// What the file's own structure declares, read without decoding a pixel.
struct Layout
{
    long long width = 0; // the picture, or the canvas a GIF's frames are drawn on
    long long height = 0;
    int components = 0; // JPEG: colour components
    int scans = 0;      // JPEG: number of scans
    // JPEG: progressive or not interleaved, so the decoder keeps every coefficient at once.
    bool multiScan = false;
    std::uint64_t coefficientBytes = 0; // JPEG: what that costs
    // JPEG: a progressive picture's scans bring every coefficient of every component to full
    // precision. Cut downloads are often "repaired" by an end marker after the last scan.
    bool progressionComplete = true;
    int bitDepth = 0;        // PNG
    int colourType = 0;      // PNG
    bool interlaced = false; // PNG
    std::vector<Range> idat; // PNG: the compressed picture data, in order
    // PNG: ancillary chunks (text, time and the like) whose checksum is wrong, whole. The
    // picture does not depend on them: they are left out, as libpng does.
    std::vector<Range> dropped;
    std::vector<GifFrame> frames; // GIF
    // GIF: a byte that starts no known block follows the frames listed, so that frames after
    // it may be lost (readers that stop there show only those).
    bool framesCutByDamage = false;
};

// Walks the file's blocks: every length inside the file, PNG checksums right, the picture
// data present and ended as the format requires. Bytes after a complete picture are
// ignored. Returns an empty string, or a short reason a user can read.
std::string readLayout(Kind kind, std::span<const std::uint8_t> data, Layout &layout);

// Decompresses PNG or GIF picture data without keeping it and checks that it fills the
// declared size (GIF: the first `frames` frames). Costs time in proportion to the pixels,
// so callers check the size limits first. JPEG's data is left to its decoder; only a
// progression that never completes is refused here.
std::string checkData(Kind kind, std::span<const std::uint8_t> data, const Layout &layout,
                      std::size_t frames);

// Bits of one PNG pixel: bit depth times channels.
int pngPixelBits(const Layout &layout);

} // namespace picture
