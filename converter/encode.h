#pragma once

#include <string>

#include <vips/vips8>

#include "request.h"

// Every encoder, writing to the pending output's descriptor.
namespace convert {

// Writes `image` as `format` (JPEG at `quality`) to `fd`. Failures name `output`.
void encode(vips::VImage image, Format format, int quality, int fd, const std::string &output);

} // namespace convert
