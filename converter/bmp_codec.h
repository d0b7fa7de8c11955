#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Windows bitmaps: libvips has no loader or saver of its own for them.
namespace bmp {

struct Header
{
    int width = 0;
    int height = 0;   // always positive; topDown says the row order
    int bitCount = 0; // 1, 4, 8, 16, 24 or 32
    bool topDown = false;
    // A 16- or 32-bit picture whose masks declare alpha. For 32-bit BI_RGB, whose fourth byte
    // may or may not be alpha, only decode() can tell: Image::bands is the final word.
    bool hasAlpha = false;
    // Run-length coded: pixels the runs skip are transparent, so decode() may give RGBA.
    bool runLength = false;
    // How much of the file decode() reads at most; bytes after the pixels are never read.
    std::uint64_t bytesRead = 0;
};

// Decoded pixels, rows top first and packed without padding, interleaved 8-bit RGB (bands 3)
// or RGBA (bands 4). RGBA only when some alpha value is not zero (all-zero alpha means
// opaque), or when the runs of a run-length picture skip some pixels.
struct Image
{
    int width = 0;
    int height = 0;
    int bands = 3;
    std::vector<std::uint8_t> pixels;
};

// True when the bytes start like a bitmap file ("BM").
bool looksLikeBmp(std::span<const std::uint8_t> data);

// Reads the file and info headers only (the first bytes of the file are enough); allocates
// nothing for pixels.
// On failure returns false and sets error to a short reason a user can read.
bool readHeader(std::span<const std::uint8_t> data, Header &header, std::string &error);

// Decodes the whole picture. Truncated or inconsistent files fail with a reason, and so does
// a colour index beyond the palette.
bool decode(std::span<const std::uint8_t> data, Image &image, std::string &error);

// A bitmap of width x height with 3 (24-bit) or 4 (32-bit with alpha) bands. Rows are stored
// bottom row first, as every reader expects: the file header, then for each row, bottom
// first, encodeRow() at encodedRowOffset(). Sizes beyond what the format can hold fail.
bool encodeHeader(int width, int height, int bands, std::vector<std::uint8_t> &out,
                  std::string &error);
void encodeRow(const std::uint8_t *pixels, int width, int bands, std::vector<std::uint8_t> &out);
// Where the row y (0 is the top) of a picture from encodeHeader() starts in the file.
std::uint64_t encodedRowOffset(int width, int height, int bands, int y);

} // namespace bmp
