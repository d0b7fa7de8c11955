#pragma once

#include <vips/vips8>

#include "bmp_codec.h"
#include "plan.h"
#include "source.h"

// Pixels from the checked bytes of the mapping, never from the file again by name.
namespace convert {

// The decoder's view of the picture, which reads no pixels yet: its size, frames and
// orientation. Fails when that is more than the file's structure declared.
vips::VImage loadHeader(const Source &source, long long frames, Stored &stored);

// The picture upright, shrunk on load as planned. A bitmap's pixels stay in `bitmap`, which
// must outlive the result.
vips::VImage decode(const Source &source, const Plan &plan, const Stored &stored,
                    const vips::VImage &header, bmp::Image &bitmap);

// A second decode of all the frames of an animation, independent of the first: the GIF
// encoder samples every frame for its palette before it writes the first.
vips::VImage decodeAgain(const Source &source, const Stored &stored);

} // namespace convert
