#pragma once

#include <cstdint>

// Every limit of the converter, in one place. The messages that name a limit are built from
// these constants; the batch takes its largest result side from here as well, so this header
// holds plain constants only.
namespace convert::limits {

// A side of the result.
inline constexpr long long kMaxResultSide = 15000;
// Per picture, and over all frames of an animation, read or written.
inline constexpr long long kMaxPixels = 400'000'000;
// Each frame of an animation costs a round of work of its own, however small.
inline constexpr long long kMaxFrames = 1000;
// GIF encoding: the result pixels an animation makes frame after frame (only where frames
// change; see gifWork in plan.h) or a still has. Measured at 30 to 50 ns each on one core,
// resampling and encoding together (bench/gif.sh), this keeps a conversion under about 30 s.
inline constexpr long long kMaxGifWork = 600'000'000;
// Every scan passes over the whole picture; real progressive JPEGs have about ten.
inline constexpr int kMaxJpegScans = 100;
// JPEG's decoder refuses anything larger; saying so early gives the right reason.
inline constexpr long long kMaxJpegSide = 65500;
// What a decoder or encoder that cannot stream may hold at once: JPEG coefficients of a
// progressive picture, a GIF frame, a whole bitmap, an interlaced PNG, an animation.
inline constexpr std::uint64_t kMemoryBudget = 768ull << 20;
// The JPEG encoder makes its Huffman tables and trellis choices from the whole picture's
// coefficients, held at once (about 4 bytes each). Above this, and wherever the decoder leaves
// too little of the budget, it writes in one pass instead: about 10 % more bytes, any size.
inline constexpr std::uint64_t kMaxJpegTunedBytes = 384ull << 20;
// A PNG result up to this size is held whole, to learn whether all its pixels are grey.
inline constexpr std::uint64_t kMaxPngGreyCheckPixels = 4'000'000;

} // namespace convert::limits
