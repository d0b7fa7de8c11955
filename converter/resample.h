#pragma once

#include <vips/vips8>

// Every change of size happens here: the filters. The frames of an animation are resampled
// one by one as the GIF encoder takes them (encode.h).
namespace convert {

// The picture at width x height.
vips::VImage resample(const vips::VImage &image, int width, int height);

// The `pages` frames or pages of a strip, each at width x height on its own (no filter
// reaches from one into the next), joined into a strip again with its page height. Several
// pages are held in memory at the result's size.
vips::VImage resamplePages(const vips::VImage &strip, int pages, int width, int height);

} // namespace convert
