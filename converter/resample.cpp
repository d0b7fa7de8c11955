#include "resample.h"

#include <algorithm>
#include <vector>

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

} // namespace

VImage resample(const VImage &image, int width, int height)
{
    return resampleOne(image, width, height);
}

VImage resamplePages(const VImage &strip, int pages, int width, int height)
{
    if (pages <= 1) {
        return resampleOne(strip, width, height);
    }
    const int pageHeight = strip.height() / pages;
    std::vector<VImage> frames;
    frames.reserve(std::size_t(pages));
    // Each page is made in memory before the next, so that one resampling pipeline (with its
    // buffers for every thread) is alive at a time, not one for every page: the result is
    // held whole instead, which the plan counts.
    for (int page = 0; page < pages; ++page) {
        frames.push_back(
            resampleOne(strip.extract_area(0, page * pageHeight, strip.width(), pageHeight), width,
                        height)
                .copy_memory());
    }
    VImage out = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
    out.set(VIPS_META_PAGE_HEIGHT, height);
    return out;
}

} // namespace convert
