#pragma once

#include <vips/vips8>

namespace convert {

// Enlarges `image` to exactly width x height (each side at least its own, or one pixel less
// after a rounded reduction) with a separable Lanczos filter and the centre convention:
// output pixel x samples the input at (x + 0.5) * in / out - 0.5, as ImageMagick and Pillow
// do, so the picture does not move. Edges repeat the border pixels. Takes uchar, ushort or
// float pixels of any band count (premultiplied when there is alpha) and returns the same
// format, rounded and clamped for the integer ones.
vips::VImage enlarge(const vips::VImage &image, int width, int height);

} // namespace convert
