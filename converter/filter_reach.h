#pragma once

#include <algorithm>

namespace convert {

// How far, in input pixels, a change reaches into the result at `scale`: Lanczos reads three
// input pixels each way, spread by the factor in a reduction, whose box pre-shrink reaches a
// little further; two more for rounding. The GIF encoder redoes only what a change reaches,
// and the plan counts the same pixels.
inline double filterReach(double scale)
{
    return 5 / std::min(scale, 1.0) + 2;
}

} // namespace convert
