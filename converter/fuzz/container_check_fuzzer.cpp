// The container reader of WebP, TIFF and HEIF on arbitrary bytes. Besides not crashing, what
// it accepts must be consistent: a size, frames that add up, and the same answer twice.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "container_check.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::span<const std::uint8_t> data(bytes, size);
    for (const container::Kind kind :
         {container::Kind::Webp, container::Kind::Tiff, container::Kind::Heif}) {
        container::Info info;
        if (!container::read(kind, data, info).empty()) {
            continue;
        }
        FUZZ_CHECK(container::looksLike(kind, data));
        FUZZ_CHECK(info.width > 0 && info.height > 0 && info.frames >= 1);
        FUZZ_CHECK(info.totalPixels >= 1);
        if (kind != container::Kind::Tiff) {
            FUZZ_CHECK(info.width <= (1LL << 32) && info.height <= (1LL << 32));
        }
        if (kind == container::Kind::Webp) {
            FUZZ_CHECK(info.width <= (1 << 24) && info.height <= (1 << 24));
            FUZZ_CHECK(info.totalPixels >= info.width * info.height);
        }
        if (kind == container::Kind::Tiff && info.pagesAlike && info.frames < 1000 &&
            info.width * info.height < (1LL << 40)) {
            FUZZ_CHECK(info.totalPixels == info.width * info.height * info.frames);
        }
        container::Info again;
        FUZZ_CHECK(container::read(kind, data, again).empty());
        FUZZ_CHECK(again.width == info.width && again.height == info.height &&
                   again.frames == info.frames && again.lossless == info.lossless);
    }
    return 0;
}
