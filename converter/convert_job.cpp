#include "convert_job.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <vips/vips8>

#include "decode.h"
#include "encode.h"
#include "pending_output.h"
#include "plan.h"
#include "report.h"
#include "resample.h"
#include "source.h"

using vips::VImage;

namespace convert {
namespace {

void convertOne(const Request &request)
{
    // The input first: when it cannot be read, that is what the user must hear, whatever
    // the output's name.
    Source source;
    openSource(request.input, source);
    const Format outputFormat = checkRequest(request);
    checkDeclared(source);
    const long long frames = framesToConvert(source, outputFormat);
    checkFrames(source, frames);

    Stored stored;
    const VImage header = loadHeader(source, frames, stored);
    const Plan plan = planConversion(request, outputFormat, source, stored, frames);
    if (std::getenv("TROVALINE_REPORT_MEMORY")) {
        // For bench/memory.sh, which sets the estimate beside the measured peak.
        std::fprintf(stderr, "memory estimate: %llu KB\n",
                     static_cast<unsigned long long>((plan.decoding + plan.encoding) >> 10));
    }
    // Only now that its size is known to be bearable is the data walked in full.
    if (hasLayout(source.format)) {
        if (std::string error = picture::checkData(kindOf(source.format), source.file.bytes(),
                                                   source.layout, std::size_t(frames));
            !error.empty()) {
            failRead(request.input, error);
        }
    }
    checkNotTheInput(source, request.output);

    bmp::Image bitmap; // outlives `image`, which reads its pixels
    VImage image = decode(source, plan, stored, header, bitmap);
    const int width = static_cast<int>(plan.width);
    const int height = static_cast<int>(plan.height);
    PendingOutput pending(request.output);
    if (outputFormat == Format::Gif) {
        const int pages = static_cast<int>(stored.pages);
        if (source.format == Format::Gif && std::size_t(pages) == source.layout.frames.size()) {
            // The delays as the file has them: the decoder gives 100 ms to a frame that has
            // none.
            std::vector<int> delays;
            for (const picture::GifFrame &frame : source.layout.frames) {
                delays.push_back(frame.delay * 10);
            }
            image = image.copy();
            image.set("delay", delays);
        }
        encodeGif(
            image, pages, pages > 1 ? decodeAgain(source, stored) : VImage(),
            [&](const VImage &frame) { return resample(frame, width, height); }, pending.fd(),
            request.output);
    } else {
        encode(resamplePages(image, static_cast<int>(stored.pages), width, height), outputFormat,
               request.quality, plan.jpeg, outputStyleOf(source, outputFormat), pending.fd(),
               request.output);
    }
    pending.commit();
}

std::string failureOf(const Request &request)
{
    try {
        convertOne(request);
        return {};
    } catch (const Failure &failure) {
        return failure.line;
    } catch (const vips::VError &error) {
        return vipsFailure(error.what(), request.input, request.output);
    } catch (const std::bad_alloc &) {
        return "cannot convert " + fileNameOf(request.input) + ": not enough memory";
    }
}

} // namespace

std::string run(const Request &request)
{
    prepareInputChangedReport(
        escapeControls("cannot read " + fileNameOf(request.input) +
                       ": the file was changed by another program while it was read") +
        "\n");
    return escapeControls(failureOf(request));
}

} // namespace convert
