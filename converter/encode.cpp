#include "encode.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "bmp_codec.h"
#include "converter_limits.h"
#include "file_io.h"
#include "gif_frames.h"
#include "report.h"

using vips::VImage;

namespace convert {
namespace {

VImage toSRGB(VImage image)
{
    const VipsInterpretation interpretation = image.interpretation();
    if (interpretation == VIPS_INTERPRETATION_CMYK) {
        // The picture's own profile when it has one, else a standard CMYK profile.
        return image.icc_import(VImage::option()->set("embedded", true))
            .colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (interpretation != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

struct BmpSink
{
    int fd;
    int width;
    int height;
    int bands;
    std::vector<std::uint8_t> buffer;
    int error = 0; // errno of a failed write, kept here: rows are written on a worker thread
};

int writeBmpRows(VipsRegion *region, VipsRect *area, void *context)
{
    auto *sink = static_cast<BmpSink *>(context);
    for (int y = area->top; y < area->top + area->height; ++y) {
        sink->buffer.clear();
        const auto *row =
            reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region, area->left, y));
        bmp::encodeRow(row, area->width, sink->bands, sink->buffer);
        // Rows arrive top first but are stored bottom first.
        const auto at = bmp::encodedRowOffset(sink->width, sink->height, sink->bands, y);
        if (!writeFullyAt(sink->fd, sink->buffer.data(), sink->buffer.size(), at)) {
            sink->error = errno != 0 ? errno : EIO;
            return -1;
        }
    }
    return 0;
}

void saveBmp(VImage image, int fd, const std::string &output)
{
    // Grey with alpha becomes RGBA with the same alpha; extra bands beyond RGBA are dropped.
    if (image.bands() > 4) {
        image = image.extract_band(0, VImage::option()->set("n", 3));
    }
    image = toSRGB(image);
    const int bands = image.bands() >= 4 ? 4 : 3;
    if (image.bands() != bands) {
        image = image.extract_band(0, VImage::option()->set("n", bands));
    }
    BmpSink sink{fd, image.width(), image.height(), bands, {}};
    std::string error;
    if (!bmp::encodeHeader(image.width(), image.height(), bands, sink.buffer, error)) {
        failWrite(output, error);
    }
    if (!writeFully(fd, sink.buffer.data(), sink.buffer.size())) {
        failWrite(output, describeErrno(errno));
    }
    if (vips_sink_disc(image.get_image(), writeBmpRows, &sink) != 0) {
        if (sink.error != 0) {
            failWrite(output, describeErrno(sink.error));
        }
        throw vips::VError();
    }
}

// Encoders write through here rather than to the descriptor directly, so that the cause of
// a failed write is known whatever words the library would use for it.
struct DescriptorTarget
{
    int fd;
    int error = 0;
};

gint64 writeToDescriptor(VipsTargetCustom *, const void *data, gint64 length, gpointer context)
{
    auto *target = static_cast<DescriptorTarget *>(context);
    if (!writeFully(target->fd, static_cast<const std::uint8_t *>(data),
                    static_cast<std::size_t>(length))) {
        target->error = errno != 0 ? errno : EIO;
        return -1;
    }
    return length;
}

// TIFF's writer goes back to fill in offsets, and reads what it wrote.
gint64 seekDescriptor(VipsTargetCustom *, gint64 offset, int whence, gpointer context)
{
    return ::lseek(static_cast<DescriptorTarget *>(context)->fd, offset, whence);
}

gint64 readDescriptor(VipsTargetCustom *, void *buffer, gint64 length, gpointer context)
{
    return ::read(static_cast<DescriptorTarget *>(context)->fd, buffer,
                  static_cast<std::size_t>(length));
}

// The colour under each alpha kept to the precision that alpha shows it with: the colour
// times the alpha, rounded, is what any viewer composites, and it is unchanged (within one
// level). Under faint alpha a reduction leaves colours that are noise to the eye but cost
// the compression dearly (a picture with wide soft shadows shrank to a quarter); under
// alpha 0 the colour is black.
VImage colourAsShown(const VImage &image)
{
    const int n = image.bands() - 1;
    const double top = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    const VImage alpha = image.extract_band(n);
    const VImage colour = image.extract_band(0, VImage::option()->set("n", n));
    const VImage shown = (colour * alpha / top).rint();
    // libvips gives 0 where it divides by 0.
    const VImage held = (shown * top / alpha).rint().cast(image.format());
    return held.bandjoin(alpha).copy(
        VImage::option()->set("interpretation", image.interpretation()));
}

// An RGB picture whose every pixel is grey is written as grey (with its alpha), as
// ImageMagick does: a third of the data, or half with alpha. That takes every pixel before
// the first is written, so only results up to kMaxPngGreyCheckPixels are held and looked at;
// and never with a colour profile, which a grey PNG cannot carry.
VImage greyWhenAllGrey(VImage image)
{
    const bool alpha = image.bands() == 4;
    if ((image.bands() != 3 && !alpha) ||
        (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT) ||
        std::uint64_t(image.width()) * std::uint64_t(image.height()) >
            limits::kMaxPngGreyCheckPixels ||
        image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        return image;
    }
    image = image.copy_memory();
    const VImage red = image.extract_band(0);
    const VImage green = image.extract_band(1);
    const VImage blue = image.extract_band(2);
    if (((red == green) & (green == blue)).min() < 255) {
        return image;
    }
    const VImage grey = alpha ? red.bandjoin(image.extract_band(3)) : red;
    return grey.copy(VImage::option()->set("interpretation", image.format() == VIPS_FORMAT_USHORT
                                                                 ? VIPS_INTERPRETATION_GREY16
                                                                 : VIPS_INTERPRETATION_B_W));
}

} // namespace

void encode(VImage image, Format format, int quality, const JpegEncoding &jpeg,
            const OutputStyle &style, int fd, const std::string &output)
{
    if (format == Format::Bmp) {
        saveBmp(image, fd, output);
        return;
    }
    if (format == Format::Jpeg) {
        if (image.has_alpha()) {
            // JPEG holds no transparency; white is what a viewer would have shown behind it.
            // In the picture's own units: 16-bit pictures have their white at 65535.
            const double white = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
            image = image.flatten(VImage::option()->set("background", std::vector<double>{white}));
        }
    } else if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
        image = toSRGB(image);
    }
    if (format == Format::Png && image.has_alpha() &&
        (image.format() == VIPS_FORMAT_UCHAR || image.format() == VIPS_FORMAT_USHORT)) {
        image = colourAsShown(image);
    }
    if (format == Format::Png) {
        image = greyWhenAllGrey(image);
    }
    DescriptorTarget sink{fd};
    VipsTargetCustom *custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(writeToDescriptor), &sink);
    g_signal_connect(custom, "seek", G_CALLBACK(seekDescriptor), &sink);
    g_signal_connect(custom, "read", G_CALLBACK(readDescriptor), &sink);
    vips::VTarget target(VIPS_TARGET(custom));
    try {
        switch (format) {
        case Format::Jpeg:
            // Huffman tables made for the picture, trellis quantisation and deringing: fewer
            // bytes at the same measured quality (bench/sizes.sh). Always the standard tables
            // scaled by Q (quant_table 0), so that any tool reads the quality back; baseline,
            // as before; the chroma as the plan chose (jpegEncoding).
            image.jpegsave_target(target,
                                  VImage::option()
                                      ->set("Q", quality)
                                      ->set("optimize_coding", jpeg.tuned)
                                      ->set("trellis_quant", jpeg.tuned)
                                      ->set("overshoot_deringing", true)
                                      ->set("quant_table", 0)
                                      ->set("subsample_mode", jpeg.chromaHalved
                                                                  ? VIPS_FOREIGN_SUBSAMPLE_ON
                                                                  : VIPS_FOREIGN_SUBSAMPLE_OFF));
            break;
        case Format::Png:
            // Adaptive filtering, row by row, at zlib level 5: chosen on real pictures
            // (bench/sizes.sh) against level 6, which costs 10 % more CPU for 2 % fewer bytes.
            image.pngsave_target(target, VImage::option()
                                             ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                                             ->set("compression", 5));
            break;
        case Format::Webp:
        case Format::Tiff:
        case Format::Avif:
        case Format::Heic:
            saveTo(image, format, quality, style, target);
            break;
        case Format::Gif: // encodeGif
        case Format::Bmp:
            break;
        }
    } catch (const vips::VError &) {
        if (sink.error != 0) {
            failWrite(output, describeErrno(sink.error));
        }
        throw;
    }
    if (sink.error != 0) {
        failWrite(output, describeErrno(sink.error));
    }
}

void encodeGif(const VImage &strip, int pages, const VImage &again,
               const std::function<VImage(const VImage &)> &resampleFrame, int fd,
               const std::string &output)
{
    int error = 0;
    const gif::Sink sink = [fd, &error](const std::uint8_t *data, std::size_t size) {
        if (!writeFully(fd, data, size)) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    };
    const auto prepare = [&](const VImage &frame) { return toSRGB(resampleFrame(frame)); };
    const bool written = pages > 1 ? gif::writeAnimation(strip, pages, again, prepare, sink)
                                   : gif::writeStill(prepare(strip), sink);
    if (!written) {
        failWrite(output, describeErrno(error));
    }
}

} // namespace convert
