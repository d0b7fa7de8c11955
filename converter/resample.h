#pragma once

#include <vips/vips8>

// Every change of size happens here: the filters, and how the frames of an animation are
// kept apart.
namespace convert {

// The picture, or each of its `pages` frames stacked top to bottom, at width x height
// (a frame's height).
vips::VImage resample(const vips::VImage &image, int pages, int width, int height);

} // namespace convert
