/*
 * Turns the file's checked bytes into libvips images in two steps. `loadHeader` comes first: it
 * opens the picture sequentially without reading pixels, checks the decoder's size against what
 * the container declared, and fills `stored` with width, per-page height, pages and orientation.
 * `decode` then reuses that header unless the plan asks for shrinking or random access, puts GIF
 * frames on their declared screen, and turns the picture upright. `decodeAgain` makes a second,
 * independent load of all frames for the GIF encoder. Bitmaps bypass libvips loading: their pixels
 * live in the caller's `bmp::Image`.
 */
#include "decode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "report.h"

using vips::VImage;

namespace convert {
namespace {

// The prebuilt libvips is built without an HEVC decoder; Debian's has libde265, as a rule.
bool hevcDecoderBuilt()
{
#ifdef TROVALINE_NO_HEVC_DECODER
    return false;
#else
    return true;
#endif
}

VImage loadImage(const Source &source, int jpegShrink, VipsAccess access, bool allPages)
{
    const std::span<const std::uint8_t> bytes = source.decoderBytes();
    // The blob's reference is dropped when this function returns, on every path, including a
    // loader that throws.
    std::unique_ptr<VipsBlob, void (*)(VipsBlob *)> blob(
        vips_blob_new(nullptr, bytes.data(), bytes.size()),
        [](VipsBlob *b) { vips_area_unref(VIPS_AREA(b)); });
    // libjpeg only warns about damaged or missing data and fills the gap with grey, inside a
    // TIFF too.
    const bool jpegData = source.format == Format::Jpeg ||
                          (source.format == Format::Tiff && (source.container.compression == 6 ||
                                                             source.container.compression == 7));
    // Fail on warnings for JPEG data (TIFF compression 6 and 7 are JPEG), so damage fails the
    // conversion instead of leaving grey areas.
    const VipsFailOn failOn = jpegData ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
    auto options = [&] { return VImage::option()->set("access", access)->set("fail_on", failOn); };
    switch (source.format) {
    case Format::Jpeg:
        return VImage::jpegload_buffer(blob.get(), options()->set("shrink", jpegShrink));
    case Format::Png:
        return VImage::pngload_buffer(blob.get(), options());
    case Format::Gif:
        // An `n` of -1 loads every page as one tall strip; 1 loads only the first.
        return VImage::gifload_buffer(blob.get(), options()->set("n", allPages ? -1 : 1));
    case Format::Webp:
        return VImage::webpload_buffer(blob.get(), options()->set("n", allPages ? -1 : 1));
    case Format::Tiff:
        return VImage::tiffload_buffer(blob.get(), options()->set("n", allPages ? -1 : 1));
    case Format::Avif:
    case Format::Heic:
        return VImage::heifload_buffer(blob.get(), options());
    case Format::Bmp:
        break;
    }
    // BMP never reaches libvips loading; `decodeBmp` handles it.
    return {};
}

// The pixels stay in `image`, which must outlive the returned picture: a copy would hold
// the whole bitmap twice.
VImage decodeBmp(const Source &source, bmp::Image &image)
{
    std::string error;
    if (!bmp::decode(source.file.bytes(), image, error)) {
        failRead(source.path, error);
    }
    return VImage::new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                   image.height, image.bands, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

int orientationOf(const VImage &image)
{
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    // A missing tag or a value outside 1 to 8 counts as upright.
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The GIF decoder takes some declared screens (over 2048 a side, or sizes of common monitors)
// for mistakes and draws on the frames' extent instead. Other readers show the frames on the
// screen the file declares, transparent where no frame reaches: so does the result.
VImage onDeclaredScreen(VImage image, int pages, int width, int height)
{
    // Pages are stacked top to bottom: 3 frames in a 300-row strip give pageHeight 100.
    const int pageHeight = image.height() / pages;
    if (image.width() == width && pageHeight == height) {
        return image;
    }
    if (!image.has_alpha()) {
        // An opaque alpha band is added so the margins added by `embed` can be transparent.
        image = image.bandjoin_const({255});
    }
    const std::vector<double> clear(std::size_t(image.bands()), 0.0);
    auto place = [&](const VImage &frame) {
        return frame.embed(
            0, 0, width, height,
            VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)->set("background", clear));
    };
    if (pages == 1) {
        return place(image);
    }
    std::vector<VImage> frames;
    for (int page = 0; page < pages; ++page) {
        frames.push_back(
            place(image.extract_area(0, page * pageHeight, image.width(), pageHeight)));
    }
    // One frame per row rebuilds the strip, and the page height becomes the declared screen's.
    VImage strip = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
    strip.set(VIPS_META_PAGE_HEIGHT, height);
    return strip;
}

} // namespace

VImage loadHeader(const Source &source, long long frames, Stored &stored)
{
    if (source.format == Format::Bmp) {
        stored = {source.bmpHeader.width, source.bmpHeader.height, 1, 1};
        return {};
    }
    if (source.format == Format::Heic && !hevcDecoderBuilt()) {
        failRead(source.path, "this build cannot read HEIC pictures (its libvips has no HEVC "
                              "decoder); AVIF pictures are read");
    }
    const bool animate = frames > 1;
    VImage header = loadImage(source, 1, VIPS_ACCESS_SEQUENTIAL, animate);
    // Fewer than one page reported still counts as one, so the divisions below never divide by
    // zero.
    const long long pages = animate ? std::max(1, vips_image_get_n_pages(header.get_image())) : 1;
    // With a declared 100 by 100 and 3 pages, the strip may be at most 100 wide and 300 high, and
    // its height must split evenly into 3.
    if (header.width() > declaredWidth(source) ||
        header.height() > declaredHeight(source) * pages || header.height() % pages != 0) {
        failRead(source.path, "the picture is damaged (its size is not what it declares)");
    }
    stored = {header.width(), header.height() / pages, pages, orientationOf(header)};
    if (source.format == Format::Jpeg && header.get_typeof("jpeg-chroma-subsample") != 0) {
        const std::string chroma = header.get_string("jpeg-chroma-subsample");
        stored.chroma =
            chroma.starts_with("4:4:4") ? Stored::Chroma::Whole : Stored::Chroma::Halved;
    }
    if (source.format == Format::Gif) {
        // For GIF, the declared screen from the layout replaces the decoder's size, which may be
        // the frames' extent.
        stored.width = source.layout.width;
        stored.height = source.layout.height;
    }
    return header;
}

VImage decode(const Source &source, const Plan &plan, const Stored &stored, const VImage &header,
              bmp::Image &bitmap)
{
    if (source.format == Format::Bmp) {
        return decodeBmp(source, bitmap);
    }
    const VipsAccess access = plan.randomAccess ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    // The header was opened with no shrink and sequential access, so it serves only when the plan
    // asks for exactly that; otherwise the bytes are loaded again.
    VImage image = (plan.jpegShrink == 1 && access == VIPS_ACCESS_SEQUENTIAL)
                       ? header
                       : loadImage(source, plan.jpegShrink, access, plan.frames > 1);
    if (source.format == Format::Gif) {
        image = onDeclaredScreen(image, static_cast<int>(stored.pages),
                                 static_cast<int>(stored.width), static_cast<int>(stored.height));
    }
    if (stored.orientation > 1) {
        // Turned upright after the GIF placement, which works in stored orientation.
        image = image.autorot();
    }
    return image;
}

VImage decodeAgain(const Source &source, const Stored &stored)
{
    return onDeclaredScreen(loadImage(source, 1, VIPS_ACCESS_SEQUENTIAL, true),
                            static_cast<int>(stored.pages), static_cast<int>(stored.width),
                            static_cast<int>(stored.height));
}

} // namespace convert
