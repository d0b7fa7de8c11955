#pragma once

#include <cstdint>

#include "request.h"
#include "source.h"

// What a conversion will cost, worked out before any pixel is decoded, and the limits it must
// keep. Plain arithmetic on what the request and the file declare.
namespace convert {

// The request's own values: a scale above zero, a known output type, a JPEG quality.
Format checkRequest(const Request &request);

// The limits on what the file declares about itself.
void checkDeclared(const Source &source);

// The frames converted: all of an animation that stays a GIF, else the first.
long long framesToConvert(const Source &source, Format output);
void checkFrames(const Source &source, long long frames);

// The picture as the decoder's header reports it, which reads no pixels.
struct Stored
{
    long long width = 0;
    long long height = 0; // of one frame
    long long pages = 1;  // the frames the decoder gives
    int orientation = 1;  // EXIF, 1 to 8
    // JPEG: whether the source's chroma has fewer samples than its luma (unknown for others).
    enum class Chroma { Unknown, Whole, Halved } chroma = Chroma::Unknown;
};

// How the JPEG encoder writes the result.
struct JpegEncoding
{
    // Huffman tables and trellis quantisation from the whole picture (else one pass).
    bool tuned = false;
    bool chromaHalved = true; // 4:2:0, else 4:4:4
};

struct Plan
{
    long long width = 0; // the result
    long long height = 0;
    long long frames = 1;
    int jpegShrink = 1;         // JPEG decodes at 1/2, 1/4 or 1/8 for almost nothing
    bool randomAccess = false;  // turning a picture reads it out of order
    std::uint64_t decoding = 0; // what the decoder holds at once
    std::uint64_t encoding = 0; // and the encoder
    JpegEncoding jpeg;
};

// The result's size and what making it costs; fails when a limit would be passed.
Plan planConversion(const Request &request, Format output, const Source &source,
                    const Stored &stored, long long frames);

std::uint64_t decoderMemory(const Source &source, long long frames);
// Of that, what a WebP or AVIF decoder holds for a whole still picture.
std::uint64_t wholePictureBytes(const Source &source);
// `inputPixels`: the canvas of the input's frames.
// `lossless`: a lossless WebP; `pixelBytes`: of the pages of a TIFF held at once.
std::uint64_t encoderMemory(Format format, long long width, long long height,
                            std::uint64_t inputPixels, long long frames, bool lossless = false,
                            std::uint64_t pixelBytes = 4);
// The JPEG's chroma follows the source JPEG's (any subsampling is written as 4:2:0); for other
// sources it is halved below quality 90. What the tuned encoder holds: its coefficients.
JpegEncoding jpegEncoding(const Stored &stored, int quality);
std::uint64_t jpegTunedMemory(const Source &source, const JpegEncoding &jpeg, long long width,
                              long long height);

// The result pixels that writing an animation as a GIF makes and encodes, known before
// decoding: the whole first frame, then for each frame the box that its own rectangle and the
// one before (which that frame's disposal may clear) cover, widened by the filter's reach
// and scaled. Nothing outside it can change from one frame to the next.
double gifWork(const picture::Layout &layout, double sx, double sy);
int jpegShrinkFor(double factor);

} // namespace convert
