#include "resample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "enlarge.h"

using vips::VImage;

namespace convert {
namespace {

// Reductions with libvips's Lanczos; what grows, with our own (enlarge.h), which keeps the
// centre convention.
VImage resampleOne(VImage image, int width, int height)
{
    if (width == image.width() && height == image.height()) {
        return image;
    }
    const double sx = static_cast<double>(width) / image.width();
    const double sy = static_cast<double>(height) / image.height();
    const bool alpha = image.has_alpha();
    const VipsBandFormat format = image.format();
    if (alpha) {
        image = image.premultiply();
    }
    VImage out = image;
    if (sx < 1 || sy < 1) {
        out = out.resize(std::min(sx, 1.0), VImage::option()
                                                ->set("vscale", std::min(sy, 1.0))
                                                ->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    if (sx > 1 || sy > 1) {
        out = enlarge(out, sx > 1 ? width : out.width(), sy > 1 ? height : out.height());
    }
    if (alpha) {
        out = out.unpremultiply().cast(format);
    } else if (out.format() != format) {
        out = out.cast(format);
    }
    if (out.width() != width || out.height() != height) {
        out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

// Copies what the loader attached (frame delays, loop count, comments) onto new pixels.
void copyMetadata(const VImage &from, VImage &to)
{
    static const std::set<std::string_view> basic = {
        "width",   "height", "bands", "format",   "coding", "interpretation", "xoffset",
        "yoffset", "xres",   "yres",  "filename", "mode",   "scale",          "offset"};
    gchar **names = vips_image_get_fields(from.get_image());
    for (gchar **name = names; *name; ++name) {
        if (basic.contains(*name)) {
            continue;
        }
        GValue value = {};
        if (vips_image_get(from.get_image(), *name, &value) == 0) {
            vips_image_set(to.get_image(), *name, &value);
            g_value_unset(&value);
        }
    }
    g_strfreev(names);
}

// A GIF animation is a strip of frames; each frame is resampled on its own so that
// neighbouring frames do not bleed into each other. Frames are resampled one after another,
// top to bottom as the decoder streams them, each written into one buffer that becomes the
// result: joining the pieces of one pipeline instead makes libvips revisit every piece for
// each one, which grows with the square of the frame count.
VImage resampleFrames(const VImage &strip, int pages, int width, int height)
{
    const int pageHeight = strip.height() / pages;
    const int bands = strip.bands();
    const VipsBandFormat format = strip.format();
    const std::size_t pixelBytes = std::size_t(bands) * vips_format_sizeof(format);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    const std::size_t outFrame = rowBytes * std::size_t(height);

    struct Rows
    {
        std::uint8_t *data;
        std::size_t rowBytes;
        std::size_t pixelBytes;
    };
    auto copyRows = [](VipsRegion *region, VipsRect *area, void *context) -> int {
        const auto *target = static_cast<Rows *>(context);
        for (int y = area->top; y < area->top + area->height; ++y) {
            std::memcpy(target->data + target->rowBytes * std::size_t(y) +
                            target->pixelBytes * std::size_t(area->left),
                        VIPS_REGION_ADDR(region, area->left, y),
                        target->pixelBytes * std::size_t(area->width));
        }
        return 0;
    };
    auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outFrame * std::size_t(pages));
    for (int page = 0; page < pages; ++page) {
        const VImage frame = resampleOne(
            strip.extract_area(0, page * pageHeight, strip.width(), pageHeight), width, height);
        Rows rows{output.get() + outFrame * std::size_t(page), rowBytes, pixelBytes};
        if (vips_sink_disc(frame.get_image(), copyRows, &rows) != 0) {
            throw vips::VError();
        }
    }

    VImage joined = VImage::new_from_memory(output.get(), outFrame * std::size_t(pages), width,
                                            height * pages, bands, format);
    // The pixels go with the picture: freed once libvips has closed it.
    g_signal_connect(joined.get_image(), "postclose", G_CALLBACK(+[](VipsImage *, gpointer data) {
                         delete[] static_cast<std::uint8_t *>(data);
                     }),
                     output.release());
    VImage out = joined.copy(VImage::option()->set("interpretation", strip.interpretation()));
    copyMetadata(strip, out);
    out.set(VIPS_META_PAGE_HEIGHT, height);
    return out;
}

} // namespace

VImage resample(const VImage &image, int pages, int width, int height)
{
    return pages > 1 ? resampleFrames(image, pages, width, height)
                     : resampleOne(image, width, height);
}

} // namespace convert
