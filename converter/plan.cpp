#include "plan.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "converter_limits.h"
#include "filter_reach.h"
#include "report.h"

namespace convert {
namespace {

using namespace limits;

std::string tooLarge(long long width, long long height)
{
    return "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; at most " + std::to_string(kMaxPixels / 1'000'000) + " megapixels)";
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// A lossless WebP stays lossless (save_more.h).
bool outputStyleLossless(const Source &source, Format output)
{
    return output == Format::Webp && source.format == Format::Webp && source.container.lossless;
}

} // namespace

Format checkRequest(const Request &request)
{
    if (request.widthPercent <= 0 || request.heightPercent <= 0) {
        failResize(request.input,
                   "the scale must be above 0 % (it is " +
                       std::to_string(std::min(request.widthPercent, request.heightPercent)) +
                       " %)");
    }
    const auto outputFormat = formatOfName(request.output);
    if (!outputFormat) {
        failWrite(request.output, "unknown picture type (use .jpg, .jpeg, .jpe, .jfif, .png, "
                                  ".gif, .bmp, .webp, .tif, .tiff or .avif)");
    }
    const bool hasQuality = *outputFormat != Format::Png && *outputFormat != Format::Gif &&
                            *outputFormat != Format::Bmp;
    if (hasQuality && (request.quality < 1 || request.quality > 100)) {
        failWrite(request.output, std::string("the ") +
                                      (*outputFormat == Format::Jpeg ? "JPEG " : "") +
                                      "quality must be from 1 to 100 (it is " +
                                      std::to_string(request.quality) + ")");
    }
    return *outputFormat;
}

void checkDeclared(const Source &source)
{
    const std::string &input = source.path;
    if (source.format == Format::Bmp) {
        const long long pixels =
            static_cast<long long>(source.bmpHeader.width) * source.bmpHeader.height;
        if (pixels > kMaxPixels) {
            failRead(input, tooLarge(source.bmpHeader.width, source.bmpHeader.height));
        }
        return;
    }
    if (!hasLayout(source.format)) {
        const container::Info &info = source.container;
        // HEIF declares each side in 32 bits: their product would overflow.
        if (info.width > kMaxPixels / info.height) {
            failRead(input, tooLarge(info.width, info.height));
        }
        return;
    }
    const picture::Layout &layout = source.layout;
    if (source.format == Format::Jpeg &&
        (layout.width > kMaxJpegSide || layout.height > kMaxJpegSide)) {
        failRead(input, "the picture is too large (" + std::to_string(layout.width) + " x " +
                            std::to_string(layout.height) + " pixels; JPEG allows at most " +
                            std::to_string(kMaxJpegSide) + " a side)");
    }
    if (layout.width * layout.height > kMaxPixels) {
        failRead(input, tooLarge(layout.width, layout.height));
    }
    if (source.format == Format::Jpeg && layout.scans > kMaxJpegScans) {
        failRead(input, "the JPEG has " + std::to_string(layout.scans) + " scans, more than the " +
                            std::to_string(kMaxJpegScans) + " allowed");
    }
}

long long framesToConvert(const Source &source, Format output)
{
    if (source.format == Format::Gif) {
        const bool gifToGif = output == Format::Gif;
        if (gifToGif && source.layout.framesCutByDamage) {
            // Written with the frames before the damage only, the animation would lose the rest
            // without a word.
            failRead(source.path, "the picture is damaged after frame " +
                                      std::to_string(source.layout.frames.size()) +
                                      " (an unknown block follows it)");
        }
        const bool animate = gifToGif && source.layout.frames.size() > 1;
        return animate ? static_cast<long long>(source.layout.frames.size()) : 1;
    }
    // An animated WebP stays one, a TIFF of several pages keeps them all; written as
    // another format, only the first is taken.
    const bool all =
        (source.format == Format::Webp && output == Format::Webp && source.container.animated) ||
        (source.format == Format::Tiff && output == Format::Tiff);
    return all ? source.container.frames : 1;
}

void checkFrames(const Source &source, long long frames)
{
    const bool pages = source.format == Format::Tiff;
    if (pages && frames > 1 && !source.container.pagesAlike) {
        failRead(source.path, "its " + std::to_string(frames) +
                                  " pages differ in size or kind; only a TIFF whose pages are "
                                  "alike is converted, page by page");
    }
    const std::string what = pages ? "pages" : "frames";
    if (frames > kMaxFrames) {
        failRead(source.path, std::string(pages ? "the TIFF" : "the animation") + " has " +
                                  std::to_string(frames) + " " + what + ", more than the " +
                                  std::to_string(kMaxFrames) + " allowed");
    }
    const long long width = declaredWidth(source);
    const long long height = declaredHeight(source);
    if (frames > 1 && width * height * frames > kMaxPixels) {
        failRead(source.path, std::string(pages ? "the TIFF" : "the animation") +
                                  " is too large (" + std::to_string(frames) + " " + what + " of " +
                                  std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels; at most " + std::to_string(kMaxPixels / 1'000'000) +
                                  " megapixels in all)");
    }
}

Plan planConversion(const Request &request, Format output, const Source &source,
                    const Stored &stored, long long frames)
{
    const std::string &input = request.input;
    Plan plan;
    plan.frames = frames;
    const bool sideways = stored.orientation >= 5;
    const long long shownWidth = sideways ? stored.height : stored.width;
    const long long shownHeight = sideways ? stored.width : stored.height;
    plan.width = scaledSide(shownWidth, request.widthPercent);
    plan.height = scaledSide(shownHeight, request.heightPercent);
    const std::string size = std::to_string(plan.width) + " x " + std::to_string(plan.height);
    if (plan.width > kMaxResultSide || plan.height > kMaxResultSide) {
        failResize(input, "the result would be " + size + " pixels, more than " +
                              std::to_string(kMaxResultSide) + " on a side");
    }
    if (output == Format::Gif) {
        const double work = frames > 1 ? gifWork(source.layout, double(plan.width) / shownWidth,
                                                 double(plan.height) / shownHeight)
                                       : double(plan.width) * double(plan.height);
        const std::string limit = std::to_string(kMaxGifWork / 1'000'000);
        if (work > kMaxGifWork) {
            failResize(input,
                       "the GIF would be " +
                           (frames > 1
                                ? std::to_string(frames) + " frames of " + size + " pixels, " +
                                      std::to_string(std::llround(work / 1e6)) +
                                      " megapixels to make in all, more than the " + limit +
                                      " allowed"
                                : size + " pixels, more than " + limit + " megapixels"));
        }
    }
    plan.decoding = decoderMemory(source, frames);
    if (plan.decoding > kMemoryBudget) {
        failRead(input, "decoding it would hold " + megabytes(plan.decoding) +
                            " in memory at once, more than the " + megabytes(kMemoryBudget) +
                            " allowed");
    }
    const container::Info &c = source.container;
    const std::uint64_t pixelBytes =
        source.format == Format::Tiff
            ? std::uint64_t(c.samplesPerPixel) * (c.bitsPerSample > 8 ? 2 : 1)
            : 4;
    plan.encoding =
        encoderMemory(output, plan.width, plan.height,
                      std::uint64_t(declaredWidth(source)) * std::uint64_t(declaredHeight(source)),
                      frames, outputStyleLossless(source, output), pixelBytes);
    if (output == Format::Jpeg) {
        plan.jpeg = jpegEncoding(stored, request.quality);
        const std::uint64_t tuned = jpegTunedMemory(source, plan.jpeg, plan.width, plan.height);
        plan.jpeg.tuned =
            tuned <= kMaxJpegTunedBytes && plan.decoding + plan.encoding + tuned <= kMemoryBudget;
        // An AVIF decoded whole, or a WebP reduced, is not held beside the encoder's
        // coefficients at their peak: the larger of the two counts. A WebP enlarged is
        // (bench/memory.sh).
        const bool reduced = plan.width * plan.height < shownWidth * shownHeight;
        const std::uint64_t overlap = source.format == Format::Webp && !reduced
                                          ? 0
                                          : std::min(tuned, wholePictureBytes(source));
        plan.encoding += plan.jpeg.tuned ? tuned - overlap : 0;
    }
    if (plan.decoding + plan.encoding > kMemoryBudget) {
        failResize(input, "making the " + size + " " + nameOf(output) + " would hold " +
                              megabytes(plan.decoding + plan.encoding) +
                              " in memory at once, more than the " + megabytes(kMemoryBudget) +
                              " allowed");
    }
    if (source.format == Format::Jpeg) {
        const double factor = std::min(static_cast<double>(shownWidth) / plan.width,
                                       static_cast<double>(shownHeight) / plan.height);
        plan.jpegShrink = jpegShrinkFor(factor);
    }
    // Turning a picture reads it out of order; so do the pages made one by one, whose filters
    // reach over the edge of the page before.
    plan.randomAccess = stored.orientation >= 3 || (frames > 1 && output != Format::Gif);
    return plan;
}

// What a conversion holds at its peak, in parts fitted to the peaks measured by
// bench/memory.sh: the library and its threads; the rows of the streamed pipeline, in
// proportion to the input's width (a bitmap, decoded whole, streams from memory: half);
// the input file wherever the structure walk or the decoder reads all of it; and what a
// decoder or encoder that cannot stream holds.
constexpr std::uint64_t kBaseBytes = 12'800'000;
constexpr std::uint64_t kStreamBytesPerColumn = 5'734;

// What a decoder that takes a whole still picture (WebP, AVIF, HEIC) holds for it: the pixels
// and the codec's own planes and buffers.
std::uint64_t wholePictureBytes(const Source &source)
{
    const container::Info &c = source.container;
    const std::uint64_t pixels = std::uint64_t(c.width) * std::uint64_t(c.height);
    switch (source.format) {
    case Format::Webp:
        return c.animated ? 0 : pixels * 7;
    case Format::Avif:
    case Format::Heic:
        return pixels * (c.bitDepth > 8 ? 24 : 15);
    default:
        return 0;
    }
}

// WebP, TIFF and HEIF, whose size the container declares.
std::uint64_t containerDecoderMemory(const Source &source, long long frames)
{
    const container::Info &c = source.container;
    const std::uint64_t file = std::uint64_t(source.info.st_size);
    const std::uint64_t pixels = std::uint64_t(c.width) * std::uint64_t(c.height);
    const std::uint64_t streamed = kBaseBytes + kStreamBytesPerColumn * std::uint64_t(c.width);
    switch (source.format) {
    case Format::Webp:
        // libwebp decodes a whole picture at once, with its own planes beside the pixels; an
        // animation is drawn frame by frame on a canvas, with the frame being decoded.
        if (frames > 1 || c.animated) {
            return streamed + file + pixels * 4 * 2;
        }
        return streamed + file + wholePictureBytes(source);
    case Format::Tiff:
        // Read strip by strip or tile by tile; several pages, read out of order, are held
        // whole.
        if (frames > 1) {
            return streamed + file +
                   pixels * std::uint64_t(frames) * std::uint64_t(c.samplesPerPixel) *
                       (c.bitsPerSample > 8 ? 2 : 1);
        }
        return streamed + file;
    case Format::Avif:
    case Format::Heic:
        // Decoded whole: the codec's planes and buffers, then the picture converted from them.
        return streamed + file + wholePictureBytes(source);
    default:
        return streamed + file;
    }
}

std::uint64_t decoderMemory(const Source &source, long long frames)
{
    if (!hasLayout(source.format) && source.format != Format::Bmp) {
        return containerDecoderMemory(source, frames);
    }
    const picture::Layout &l = source.layout;
    const std::uint64_t file = std::uint64_t(source.info.st_size);
    const std::uint64_t pixels = std::uint64_t(l.width) * std::uint64_t(l.height);
    const std::uint64_t streamed = kBaseBytes + kStreamBytesPerColumn * std::uint64_t(l.width);
    switch (source.format) {
    case Format::Jpeg:
        // A progressive or non-interleaved picture keeps every coefficient until its end.
        return streamed + file + (l.multiScan ? l.coefficientBytes : 0);
    case Format::Png: {
        if (!l.interlaced) {
            return streamed + file;
        }
        const int channels = l.colourType == 3 ? 4 : picture::pngPixelBits(l) / l.bitDepth;
        return streamed + file + pixels * std::uint64_t(channels) * (l.bitDepth > 8 ? 2 : 1);
    }
    case Format::Gif:
        // The decoder draws each frame on a whole RGBA canvas, and for an animation keeps
        // the one before too.
        return streamed + file + pixels * 4 * (frames > 1 ? 2 : 1);
    case Format::Webp:
    case Format::Tiff:
    case Format::Avif:
    case Format::Heic:
        break;
    case Format::Bmp: {
        // Decoded whole, from the file's pixel data.
        const bmp::Header &h = source.bmpHeader;
        const std::uint64_t bands = h.bitCount == 32 || h.hasAlpha || h.runLength ? 4 : 3;
        return kBaseBytes + kStreamBytesPerColumn / 2 * std::uint64_t(h.width) +
               std::uint64_t(h.width) * std::uint64_t(h.height) * bands + h.bytesRead;
    }
    }
    return 0;
}

// What the encoder holds at once, fitted to bench/memory.sh like the above. Only GIF does
// not stream: a still holds its whole RGBA frame and three bytes a pixel of the encoder's
// own (gif_frames.h); an animation also the changed part of the next frame and its
// resampling, the two input frames compared and the second decoder that samples the
// palette, and a few fixed tables.
constexpr std::uint64_t kGifAnimationBytes = 10ull << 20;

std::uint64_t encoderMemory(Format format, long long width, long long height,
                            std::uint64_t inputPixels, long long frames, bool lossless,
                            std::uint64_t pixelBytes)
{
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // Pages or frames are each made whole in memory before they are written (resample.h).
    const std::uint64_t pages = frames > 1 ? pixels * std::uint64_t(frames) * pixelBytes : 0;
    switch (format) {
    case Format::Webp:
        // libwebp takes a whole picture as 32-bit pixels, with its own planes (lossy) or its
        // tables of matches (lossless); animated, the canvases and trial frames it compares.
        if (frames > 1) {
            return pages + (18ull << 20) + pixels * 31;
        }
        return lossless ? (64ull << 20) + pixels * 16 : pixels * 5;
    case Format::Avif:
    case Format::Heic:
        // libheif takes a whole picture, and the AV1 encoder its planes and reference frames.
        return (20ull << 20) + pixels * 20;
    case Format::Tiff:
        return pages;
    case Format::Png:
        // A small result held whole for the grey check (RGBA).
        return pixels <= kMaxPngGreyCheckPixels ? pixels * 4 : 0;
    case Format::Gif:
        break;
    default:
        return 0;
    }
    if (frames <= 1) {
        return pixels * 15 / 2;
    }
    return pixels * 14 + inputPixels * 16 + kGifAnimationBytes;
}

JpegEncoding jpegEncoding(const Stored &stored, int quality)
{
    JpegEncoding jpeg;
    jpeg.chromaHalved = stored.chroma == Stored::Chroma::Unknown
                            ? quality < 90
                            : stored.chroma == Stored::Chroma::Halved;
    return jpeg;
}

// Measured: 3.9 bytes a coefficient at 4:2:0 (bench/memory.sh) and at 4:4:4 (a 12056 x 6782
// result), twice the 2 bytes one takes.
constexpr std::uint64_t kJpegTunedBytesPerCoefficient = 4;

std::uint64_t jpegTunedMemory(const Source &source, const JpegEncoding &jpeg, long long width,
                              long long height)
{
    // Grey pictures make grey JPEGs, CMYK ones CMYK (whose chroma is never halved).
    const picture::Layout &l = source.layout;
    const bool grey = (source.format == Format::Jpeg && l.components == 1) ||
                      (source.format == Format::Png && (l.colourType == 0 || l.colourType == 4));
    const bool cmyk = source.format == Format::Jpeg && l.components == 4;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t coefficients = grey                ? pixels
                                       : cmyk              ? pixels * 4
                                       : jpeg.chromaHalved ? pixels * 3 / 2
                                                           : pixels * 3;
    return coefficients * kJpegTunedBytesPerCoefficient;
}

double gifWork(const picture::Layout &layout, double sx, double sy)
{
    const double scale = sx * sy;
    double work = double(layout.width) * double(layout.height) * scale;
    const auto reach = [](long long from, long long to, long long size, double s) {
        const double first = std::max(0.0, double(from) - filterReach(s));
        const double last = std::min(double(size), double(to) + filterReach(s));
        return std::max(0.0, last - first);
    };
    for (std::size_t i = 1; i < layout.frames.size(); ++i) {
        const picture::GifFrame &a = layout.frames[i - 1];
        const picture::GifFrame &b = layout.frames[i];
        work += reach(std::min(a.left, b.left), std::max(a.left + a.width, b.left + b.width),
                      layout.width, sx) *
                reach(std::min(a.top, b.top), std::max(a.top + a.height, b.top + b.height),
                      layout.height, sy) *
                scale;
    }
    return work;
}

// JPEG decodes at 1/2, 1/4 or 1/8 for almost nothing. Keep at least a factor of two for
// the real filter so that the block-averaged DCT result does not show.
int jpegShrinkFor(double factor)
{
    if (factor >= 16) {
        return 8;
    }
    if (factor >= 8) {
        return 4;
    }
    if (factor >= 4) {
        return 2;
    }
    return 1;
}

} // namespace convert
