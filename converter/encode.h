#pragma once

#include <functional>
#include <string>

#include <vips/vips8>

#include "plan.h"
#include "request.h"
#include "save_more.h"

// Every encoder, writing to the pending output's descriptor.
namespace convert {

// Writes `image` as `format` (JPEG at `quality`, as `jpeg` says; WebP, AVIF at `quality`; not
// GIF: encodeGif) to `fd`, keeping what `style` says of the input. Failures name `output`.
void encode(vips::VImage image, Format format, int quality, const JpegEncoding &jpeg,
            const OutputStyle &style, int fd, const std::string &output);

// Writes a GIF with our own encoder (gif_frames.h): a picture, or the `pages` frames of
// `strip` one at a time, each made by `resampleFrame` as it comes, with `again` a second
// decode of the strip for the palette. Failures name `output`.
void encodeGif(const vips::VImage &strip, int pages, const vips::VImage &again,
               const std::function<vips::VImage(const vips::VImage &)> &resampleFrame, int fd,
               const std::string &output);

} // namespace convert
