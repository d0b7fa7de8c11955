#pragma once

#include <vips/vips8>

#include "request.h"
#include "source.h"

// The encoders of WebP, TIFF, AVIF and HEIC, all libvips's, with what the output keeps of
// the input: lossless or lossy, the TIFF compression, the bit depth.
namespace convert {

struct OutputStyle
{
    bool lossless = false;   // WebP: as the input was (a lossy input, or another format: lossy)
    int tiffCompression = 5; // TIFF: the input's tag 259; LZW for another format
    int bitDepth = 8;        // AVIF, HEIC: the input's, where the encoder writes it
};

OutputStyle outputStyleOf(const Source &source, Format output);

// Whether `format` is one of those written here.
bool savedHere(Format format);

// Writes `image` (a strip of pages with its page height, for WebP and TIFF) to `target`.
void saveTo(const vips::VImage &image, Format format, int quality, const OutputStyle &style,
            const vips::VTarget &target);

} // namespace convert
