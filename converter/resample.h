#pragma once

#include <vips/vips8>

// Every change of size happens here: the filters. The frames of an animation are resampled
// one by one as the GIF encoder takes them (encode.h).
namespace convert {

// The picture at width x height.
vips::VImage resample(const vips::VImage &image, int width, int height);

} // namespace convert
