#pragma once

#include <string>

#include "request.h"

namespace convert {

// Converts one picture. Returns an empty string on success, otherwise one line that names
// the file and the cause. The output appears complete or not at all.
std::string run(const Request &request);

} // namespace convert
