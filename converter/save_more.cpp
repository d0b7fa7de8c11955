#include "save_more.h"

using vips::VImage;

namespace convert {
namespace {

VipsForeignTiffCompression tiffCompression(int tag, const VImage &image)
{
    switch (tag) {
    case 1:
        return VIPS_FOREIGN_TIFF_COMPRESSION_NONE;
    case 6: // the old form of JPEG-in-TIFF, written in the new one
    case 7:
        // JPEG holds 8-bit samples only; a deeper picture keeps its depth, losslessly.
        return image.format() == VIPS_FORMAT_UCHAR ? VIPS_FOREIGN_TIFF_COMPRESSION_JPEG
                                                   : VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;
    case 8:
    case 32946: // deflate's older code
        return VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;
    case 32773:
        return VIPS_FOREIGN_TIFF_COMPRESSION_PACKBITS;
    case 50000:
        return VIPS_FOREIGN_TIFF_COMPRESSION_ZSTD;
    default: // LZW, and what libtiff cannot write
        return VIPS_FOREIGN_TIFF_COMPRESSION_LZW;
    }
}

} // namespace

OutputStyle outputStyleOf(const Source &source, Format output)
{
    OutputStyle style;
    const container::Info &c = source.container;
    if (output == Format::Webp && source.format == Format::Webp) {
        style.lossless = c.lossless;
    }
    if (output == Format::Tiff && source.format == Format::Tiff) {
        style.tiffCompression = c.compression;
    }
    if ((output == Format::Avif || output == Format::Heic) &&
        (source.format == Format::Avif || source.format == Format::Heic)) {
        style.bitDepth = c.bitDepth == 10 || c.bitDepth == 12 ? c.bitDepth : 8;
    }
    return style;
}

bool savedHere(Format format)
{
    return format == Format::Webp || format == Format::Tiff || format == Format::Avif ||
           format == Format::Heic;
}

void saveTo(const VImage &image, Format format, int quality, const OutputStyle &style,
            const vips::VTarget &target)
{
    switch (format) {
    case Format::Webp:
        // libvips writes a strip with a page height as an animation, with its delays and
        // loop count.
        // Lossless, the "quality" is how hard libwebp looks for matches: at 50 it takes half
        // the time of its default 75 for at most 0.1 % more bytes on photos (bench/formats.sh).
        image.webpsave_target(target, style.lossless
                                          ? VImage::option()->set("lossless", true)->set("Q", 50)
                                          : VImage::option()->set("Q", quality));
        break;
    case Format::Tiff: {
        const VipsForeignTiffCompression compression =
            tiffCompression(style.tiffCompression, image);
        auto options = VImage::option()->set("compression", compression);
        if (compression == VIPS_FOREIGN_TIFF_COMPRESSION_JPEG) {
            options->set("Q", quality);
        }
        image.tiffsave_target(target, options);
        break;
    }
    case Format::Avif:
    case Format::Heic: {
        // The input's depth (10 or 12 bits a channel) where the picture has it; else 8.
        const int depth = image.format() == VIPS_FORMAT_USHORT ? style.bitDepth : 8;
        image.heifsave_target(target,
                              VImage::option()
                                  ->set("Q", quality)
                                  ->set("bitdepth", depth)
                                  // One step under libvips's default: a fifth of its time
                                  // for 2 to 3 % more bytes with this aom (bench/formats.sh).
                                  ->set("effort", 3)
                                  ->set("compression", format == Format::Avif
                                                           ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
                                                           : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
        break;
    }
    default:
        break;
    }
}

} // namespace convert
