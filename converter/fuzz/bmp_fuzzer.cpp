// The bitmap decoder on arbitrary bytes. Besides not crashing: the decoder never accepts what
// the header reader refused, a decoded picture is what the header declared, and it survives
// encoding and decoding again pixel for pixel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmp_codec.h"
#include "fuzz_check.h"

namespace {

// The converter decodes only pictures within its limits; the harness keeps a smaller bound
// so that each run stays quick.
constexpr long long kMaxDecodedPixels = 1 << 22;

std::vector<std::uint8_t> encode(const bmp::Image &image)
{
    std::vector<std::uint8_t> file;
    std::string error;
    FUZZ_CHECK(bmp::encodeHeader(image.width, image.height, image.bands, file, error));
    std::vector<std::uint8_t> row;
    for (int y = 0; y < image.height; ++y) {
        row.clear();
        bmp::encodeRow(image.pixels.data() +
                           std::size_t(y) * std::size_t(image.width) * std::size_t(image.bands),
                       image.width, image.bands, row);
        const auto at = bmp::encodedRowOffset(image.width, image.height, image.bands, y);
        if (file.size() < at + row.size()) {
            file.resize(at + row.size());
        }
        std::copy(row.begin(), row.end(), file.begin() + std::ptrdiff_t(at));
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    bmp::Header header;
    std::string error;
    const bool headerRead = bmp::readHeader(data, header, error);
    FUZZ_CHECK(headerRead == error.empty());
    if (headerRead) {
        FUZZ_CHECK(header.width > 0 && header.height > 0);
        FUZZ_CHECK(header.bytesRead <= size);
        if (static_cast<long long>(header.width) * header.height > kMaxDecodedPixels) {
            return 0;
        }
    }

    bmp::Image image;
    std::string decodeError;
    const bool decoded = bmp::decode(data, image, decodeError);
    FUZZ_CHECK(!decoded || headerRead);
    if (!decoded) {
        FUZZ_CHECK(!decodeError.empty());
        return 0;
    }
    FUZZ_CHECK(image.width == header.width && image.height == header.height);
    FUZZ_CHECK(image.bands == 3 || image.bands == 4);
    FUZZ_CHECK(image.bands == 3 || header.hasAlpha || header.runLength || header.bitCount == 32);
    FUZZ_CHECK(image.pixels.size() ==
               std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.bands));

    const std::vector<std::uint8_t> file = encode(image);
    bmp::Image again;
    FUZZ_CHECK(bmp::decode(file, again, decodeError));
    FUZZ_CHECK(again.width == image.width && again.height == image.height);
    // A bitmap whose alpha is zero throughout reads as opaque, as 32-bit bitmaps without
    // alpha are written: an RGBA picture that is wholly clear comes back as its RGB.
    bool clear = image.bands == 4;
    for (std::size_t i = 3; clear && i < image.pixels.size(); i += 4) {
        clear = image.pixels[i] == 0;
    }
    if (!clear) {
        FUZZ_CHECK(again.bands == image.bands);
        FUZZ_CHECK(again.pixels == image.pixels);
        return 0;
    }
    FUZZ_CHECK(again.bands == 3);
    for (std::size_t i = 0; i < again.pixels.size(); ++i) {
        FUZZ_CHECK(again.pixels[i] == image.pixels[i / 3 * 4 + i % 3]);
    }
    return 0;
}
