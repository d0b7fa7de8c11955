/*
 * Enlarges a picture with a separable three-lobe Lanczos filter, built as up to two libvips
 * operations of its own. makeAxis works out, for each output column or row, the first input pixel
 * of a six-wide window and that window's normalised weights. resamplePass puts this table into a
 * Pass and attaches it to a new image, whose generate callback generateRows reads only the input
 * span that each requested region needs. enlarge runs the horizontal pass first and the vertical
 * pass second, and a side whose size stays the same gets no pass.
 */
#include "enlarge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

namespace convert {
namespace {

using vips::VImage;

// Lanczos with three lobes: of the kernels measured by the round trip (bench/roundtrip.sh:
// Catmull-Rom, Lanczos 2 and 3) it comes closest to the original at every factor from 1.25
// to 10, photos and drawing alike, by 0.2 to 1 dB.
constexpr int kRadius = 3;

// Normalised sinc, sin(πx)/(πx), with its limit of 1 at zero written out so that zero is never
// divided by zero.
double sinc(double x)
{
    if (x == 0) {
        return 1;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The Lanczos-3 window is zero from three pixels away and at every whole distance in between. A
// centre that lands exactly on an input pixel therefore gives that pixel weight one and its
// neighbours none.
double kernelAt(double x)
{
    x = std::abs(x);
    return x < kRadius ? sinc(x) * sinc(x / kRadius) : 0;
}

// For each output position along one side: the first input pixel read and a weight for each
// of `taps` pixels from there.
struct Axis
{
    // Window width: six pixels, or the whole side when it is shorter, e.g. four taps for a side
    // four pixels long.
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;
};

Axis makeAxis(int in, int out)
{
    Axis axis;
    axis.taps = std::min(2 * kRadius, in);
    axis.first.resize(std::size_t(out));
    axis.weights.assign(std::size_t(out) * std::size_t(axis.taps), 0.0f);
    const double step = static_cast<double>(in) / out;
    std::vector<double> sum(static_cast<std::size_t>(axis.taps));
    for (int x = 0; x < out; ++x) {
        // Example: in 100, out 400 gives a step of 0.25. Output 0 samples at -0.375, so nearest is
        // -1, and output 3 samples at 0.375, so nearest is 0. The window then runs from nearest-2
        // to nearest+3.
        const double centre = (x + 0.5) * step - 0.5;
        const int nearest = static_cast<int>(std::floor(centre));
        // The window, moved inside the picture; pixels beyond an edge count as the edge's.
        const int first = std::clamp(nearest - kRadius + 1, 0, in - axis.taps);
        std::fill(sum.begin(), sum.end(), 0.0);
        double total = 0;
        for (int i = nearest - kRadius + 1; i <= nearest + kRadius; ++i) {
            const double w = kernelAt(centre - i);
            // A tap beyond an edge adds its weight to the edge pixel's slot. For output 0 above,
            // taps -3 to -1 all land on input 0, first is clamped to 0, and slots 3 to 5 stay
            // zero.
            sum[std::size_t(std::clamp(i, 0, in - 1) - first)] += w;
            total += w;
        }
        axis.first[std::size_t(x)] = first;
        for (int k = 0; k < axis.taps; ++k) {
            axis.weights[std::size_t(x) * std::size_t(axis.taps) + std::size_t(k)] =
                static_cast<float>(sum[std::size_t(k)] / total);
        }
    }
    return axis;
}

// Context of one pass's generate callback; the output image's close handler frees it.
struct Pass
{
    Axis axis;
    bool horizontal;
};

// Converts a filter sum to the output type. Floats pass unchanged; integers round half up and are
// clamped to their range, e.g. 12.5 gives 13, -3.2 gives 0 and 270.0 gives 255 for uchar.
template <typename T> T store(float value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return value;
    } else {
        constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
        return static_cast<T>(std::clamp(value + 0.5f, 0.0f, top));
    }
}

// One row across: each output pixel from `taps` neighbours. The band count is fixed at
// compile time for the usual 1 to 4, so that the inner loops unroll.
template <typename In, typename Out, int FixedBands>
void filterRow(const Axis &axis, const In *row, int rowLeft, Out *q, int left, int width,
               int runtimeBands)
{
    const int bands = FixedBands > 0 ? FixedBands : runtimeBands;
    const int taps = axis.taps;
    // With a runtime band count the sums have 64 slots, the most that enlarge lets through.
    float sum[FixedBands > 0 ? FixedBands : 64];
    for (int x = left; x < left + width; ++x) {
        const float *w = &axis.weights[std::size_t(x) * std::size_t(taps)];
        // row begins at input pixel rowLeft, so the window start is offset from there in whole
        // pixels of `bands` samples.
        const In *p = row + std::ptrdiff_t(axis.first[std::size_t(x)] - rowLeft) * bands;
        for (int b = 0; b < bands; ++b) {
            sum[b] = 0;
        }
        for (int k = 0; k < taps; ++k) {
            for (int b = 0; b < bands; ++b) {
                sum[b] += w[k] * static_cast<float>(p[k * bands + b]);
            }
        }
        for (int b = 0; b < bands; ++b) {
            *q++ = store<Out>(sum[b]);
        }
    }
}

// libvips generate callback for one pass: sequence is the input region from vips_start_one, and
// context is the Pass. first never decreases along an axis, so the input span to prepare runs from
// the window of the region's first position to the end of the window of its last.
template <typename In, typename Out>
int generateRows(VipsRegion *out, void *sequence, void *, void *context, gboolean *)
{
    auto *in = static_cast<VipsRegion *>(sequence);
    const auto *pass = static_cast<const Pass *>(context);
    const Axis &axis = pass->axis;
    const VipsRect &r = out->valid;
    const int bands = out->im->Bands;
    const int taps = axis.taps;
    if (pass->horizontal) {
        const int left = axis.first[std::size_t(r.left)];
        const int right = axis.first[std::size_t(r.left + r.width - 1)] + taps;
        VipsRect need = {left, r.top, right - left, r.height};
        if (vips_region_prepare(in, &need) != 0) {
            return -1;
        }
        for (int y = r.top; y < r.top + r.height; ++y) {
            const auto *row = reinterpret_cast<const In *>(VIPS_REGION_ADDR(in, left, y));
            auto *q = reinterpret_cast<Out *>(VIPS_REGION_ADDR(out, r.left, y));
            switch (bands) {
            case 1:
                filterRow<In, Out, 1>(axis, row, left, q, r.left, r.width, bands);
                break;
            case 2:
                filterRow<In, Out, 2>(axis, row, left, q, r.left, r.width, bands);
                break;
            case 3:
                filterRow<In, Out, 3>(axis, row, left, q, r.left, r.width, bands);
                break;
            case 4:
                filterRow<In, Out, 4>(axis, row, left, q, r.left, r.width, bands);
                break;
            default:
                filterRow<In, Out, 0>(axis, row, left, q, r.left, r.width, bands);
                break;
            }
        }
        return 0;
    }
    // Vertical pass: each output row is the weighted sum of `taps` whole input rows. Each input
    // row is read contiguously into one float buffer, because a vertical filter treats every
    // sample on its own.
    const int top = axis.first[std::size_t(r.top)];
    const int bottom = axis.first[std::size_t(r.top + r.height - 1)] + taps;
    VipsRect need = {r.left, top, r.width, bottom - top};
    if (vips_region_prepare(in, &need) != 0) {
        return -1;
    }
    const std::size_t n = std::size_t(r.width) * std::size_t(bands);
    std::vector<float> sum(n);
    for (int y = r.top; y < r.top + r.height; ++y) {
        const float *w = &axis.weights[std::size_t(y) * std::size_t(taps)];
        const int first = axis.first[std::size_t(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < taps; ++k) {
            const auto *p = reinterpret_cast<const In *>(VIPS_REGION_ADDR(in, r.left, first + k));
            const float wk = w[k];
            float *s = sum.data();
            for (std::size_t i = 0; i < n; ++i) {
                s[i] += wk * static_cast<float>(p[i]);
            }
        }
        auto *q = reinterpret_cast<Out *>(VIPS_REGION_ADDR(out, r.left, y));
        for (std::size_t i = 0; i < n; ++i) {
            q[i] = store<Out>(sum[i]);
        }
    }
    return 0;
}

template <typename In> VipsGenerateFn generatorFor(VipsBandFormat out)
{
    switch (out) {
    case VIPS_FORMAT_UCHAR:
        return generateRows<In, std::uint8_t>;
    case VIPS_FORMAT_USHORT:
        return generateRows<In, std::uint16_t>;
    default:
        return generateRows<In, float>;
    }
}

// Picks the input sample type, then the output one; enlarge passes only uchar, ushort or float.
VipsGenerateFn generatorFor(VipsBandFormat in, VipsBandFormat out)
{
    switch (in) {
    case VIPS_FORMAT_UCHAR:
        return generatorFor<std::uint8_t>(out);
    case VIPS_FORMAT_USHORT:
        return generatorFor<std::uint16_t>(out);
    default:
        return generatorFor<float>(out);
    }
}

// Builds one lazy pass that resizes a single side of `in` to `size`, stored as `format`. The
// output copies the input's header and then gets its new side, resolution and band format.
// Horizontal passes ask for thin strips, since each output row reads one input row; vertical
// passes ask for fat strips, since each output row reads up to six.
VImage resamplePass(const VImage &in, int size, bool horizontal, VipsBandFormat format)
{
    const int inSize = horizontal ? in.width() : in.height();
    auto *pass = new Pass{makeAxis(inSize, size), horizontal};
    VipsImage *out = vips_image_new();
    VipsImage *source = in.get_image();
    if (vips_image_pipelinev(out,
                             horizontal ? VIPS_DEMAND_STYLE_THINSTRIP : VIPS_DEMAND_STYLE_FATSTRIP,
                             source, nullptr) != 0) {
        // No close handler is connected yet, so the pass has to be freed here by hand.
        delete pass;
        g_object_unref(out);
        throw vips::VError();
    }
    // Resolution follows the scale, so the physical size stays the same: going from 100 to 400
    // pixels multiplies Xres by 4.
    const double scale = static_cast<double>(size) / inSize;
    if (horizontal) {
        out->Xsize = size;
        out->Xres = source->Xres * scale;
    } else {
        out->Ysize = size;
        out->Yres = source->Yres * scale;
    }
    out->BandFmt = format;
    // The pass and the input live as long as the output that reads them.
    g_object_ref(source);
    // Once these handlers are connected, unreferencing out frees the pass and drops the extra
    // input reference. The failure path below therefore only has to unreference out.
    g_signal_connect(
        out, "close",
        G_CALLBACK(+[](VipsImage *, gpointer data) { delete static_cast<Pass *>(data); }), pass);
    g_signal_connect(out, "close", G_CALLBACK(+[](VipsImage *, gpointer data) {
                         g_object_unref(static_cast<VipsImage *>(data));
                     }),
                     source);
    if (vips_image_generate(out, vips_start_one, generatorFor(source->BandFmt, format),
                            vips_stop_one, source, pass) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    return VImage(out);
}

} // namespace

VImage enlarge(const VImage &image, int width, int height)
{
    const VipsBandFormat format = image.format();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT &&
        format != VIPS_FORMAT_FLOAT) {
        // Other formats go through float and back, e.g. a double image goes double to float to
        // double.
        return enlarge(image.cast(VIPS_FORMAT_FLOAT), width, height).cast(format);
    }
    if (image.bands() > 64) {
        // One group of bands at a time: the filter keeps a pixel's sums on the stack.
        std::vector<VImage> groups;
        // Example: 150 bands make groups of 64, 64 and 22, which bandjoin puts back in order.
        for (int b = 0; b < image.bands(); b += 64) {
            groups.push_back(enlarge(
                image.extract_band(b, VImage::option()->set("n", std::min(64, image.bands() - b))),
                width, height));
        }
        return VImage::bandjoin(groups);
    }
    VImage out = image;
    // An unchanged side gets no pass; when neither side changes, the input comes back as it is.
    const bool across = width != image.width();
    const bool down = height != image.height();
    if (across) {
        // When a vertical pass follows, the intermediate stays float. Only the last pass rounds
        // and clamps, so the first pass's overshoot carries into the second.
        out = resamplePass(out, width, true, down ? VIPS_FORMAT_FLOAT : format);
    }
    if (down) {
        out = resamplePass(out, height, false, format);
    }
    return out;
}

} // namespace convert
