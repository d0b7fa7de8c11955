#include "convert_job.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "bmp_codec.h"

using vips::VImage;

namespace convert {
namespace {

constexpr long long kMaxResultSide = 15000;
constexpr long long kMaxInputPixels = 400'000'000;

enum class Format { Jpeg, Png, Gif, Bmp };

// The unfinished output, for the interrupt handler: it may only call async-signal-safe
// functions, so the path sits in a fixed buffer.
char g_tempPath[PATH_MAX];
volatile std::sig_atomic_t g_tempActive = 0;

void onInterrupt(int signal)
{
    if (g_tempActive) {
        ::unlink(g_tempPath);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct Failure
{
    std::string line;
};

std::string fileNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void failRead(const std::string &input, const std::string &cause)
{
    throw Failure{"cannot read " + fileNameOf(input) + ": " + cause};
}

[[noreturn]] void failWrite(const std::string &output, const std::string &cause)
{
    throw Failure{"cannot write " + fileNameOf(output) + ": " + cause};
}

std::string describeErrno(int error)
{
    switch (error) {
    case ENOENT:
        return "the folder does not exist";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
        return "the disk is full";
    case EROFS:
        return "the disk is read-only";
    case EISDIR:
        return "a folder of that name is in the way";
    default:
        return std::strerror(error);
    }
}

// The last warning of the codecs: some, such as a PNG checksum error, fail a load without
// leaving anything in the error buffer.
std::string g_lastWarning;

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

// libvips reports "VipsJpeg: cause" lines; a user needs the cause, said once.
std::string vipsFailure(const char *what, const Request &request)
{
    const std::vector<std::string> lines = linesOf(what ? what : "");
    for (const std::string &line : lines) {
        if (line.find("write error") != std::string::npos || line.rfind("target", 0) == 0) {
            const std::string system = "system error: ";
            for (const std::string &other : lines) {
                if (other.rfind(system, 0) == 0) {
                    return "cannot write " + fileNameOf(request.output) + ": " +
                           other.substr(system.size());
                }
            }
            return "cannot write " + fileNameOf(request.output) + ": " + line;
        }
        if (line.find("out of memory") != std::string::npos) {
            return "cannot convert " + fileNameOf(request.input) + ": not enough memory";
        }
    }
    std::string cause = lines.empty() ? g_lastWarning : lines.front();
    const auto colon = cause.find(": ");
    if (cause.rfind("Vips", 0) == 0 && colon != std::string::npos) {
        cause = cause.substr(colon + 2);
    }
    while (!cause.empty() && (cause.back() == ' ' || cause.back() == '.')) {
        cause.pop_back();
    }
    return "cannot read " + fileNameOf(request.input) + ": the picture is damaged or incomplete" +
           (cause.empty() ? std::string() : " (" + cause + ")");
}

bool parseInteger(std::string_view word, int &value)
{
    if (word.empty()) {
        return false;
    }
    const char *first = word.data();
    const char *last = word.data() + word.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

bool parsePercent(std::string_view word, int &value)
{
    if (word.size() < 2 || word.back() != '%') {
        return false;
    }
    return parseInteger(word.substr(0, word.size() - 1), value);
}

std::string lowerExtension(const std::string &path)
{
    const std::string name = fileNameOf(path);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<Format> formatOfName(const std::string &path)
{
    const std::string extension = lowerExtension(path);
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif") {
        return Format::Jpeg;
    }
    if (extension == "png") {
        return Format::Png;
    }
    if (extension == "gif") {
        return Format::Gif;
    }
    if (extension == "bmp") {
        return Format::Bmp;
    }
    return std::nullopt;
}

std::optional<Format> formatOfContent(const std::uint8_t *bytes, std::size_t size)
{
    auto startsWith = [&](std::initializer_list<std::uint8_t> magic) {
        return size >= magic.size() && std::equal(magic.begin(), magic.end(), bytes);
    };
    if (startsWith({0xFF, 0xD8, 0xFF})) {
        return Format::Jpeg;
    }
    if (startsWith({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
        return Format::Png;
    }
    if (startsWith({'G', 'I', 'F', '8'})) {
        return Format::Gif;
    }
    if (bmp::looksLikeBmp({bytes, size})) {
        return Format::Bmp;
    }
    return std::nullopt;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd;
};

bool readFully(int fd, std::uint8_t *buffer, std::size_t size, std::size_t &done)
{
    done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFullyAt(int fd, const std::uint8_t *data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The picture as found on disk, before any pixel is decoded.
struct Source
{
    std::string path;
    Format format = Format::Jpeg;
    struct stat info = {};
    std::vector<std::uint8_t> bmpBytes; // bitmaps are decoded by us, from memory
    bmp::Header bmpHeader;
};

std::string tooLarge(long long width, long long height)
{
    return "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; at most 400 megapixels)";
}

Source openSource(const std::string &input)
{
    Source source;
    source.path = input;
    FileDescriptor fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        failRead(input, errno == ENOENT ? "no such file" : describeErrno(errno));
    }
    if (::fstat(fd.get(), &source.info) != 0) {
        failRead(input, describeErrno(errno));
    }
    if (S_ISDIR(source.info.st_mode)) {
        failRead(input, "it is a folder, not a picture");
    }
    if (source.info.st_size == 0) {
        failRead(input, "the file is empty");
    }
    // Enough for any bitmap header, so its size can be checked before the file is read whole.
    std::uint8_t head[256];
    std::size_t got = 0;
    if (!readFully(fd.get(), head, sizeof head, got)) {
        failRead(input, describeErrno(errno));
    }
    const auto format = formatOfContent(head, got);
    if (!format) {
        failRead(input, "not a JPEG, PNG, GIF or BMP picture");
    }
    source.format = *format;
    if (source.format == Format::Bmp) {
        std::string error;
        if (!bmp::readHeader({head, got}, source.bmpHeader, error)) {
            failRead(input, error);
        }
        const long long pixels =
            static_cast<long long>(source.bmpHeader.width) * source.bmpHeader.height;
        if (pixels > kMaxInputPixels) {
            failRead(input, tooLarge(source.bmpHeader.width, source.bmpHeader.height));
        }
        // Nothing sensible is larger than its pixels at 32 bits plus headers and palette.
        if (source.info.st_size > pixels * 4 + 65536) {
            failRead(input, "corrupt BMP header");
        }
        source.bmpBytes.resize(static_cast<std::size_t>(source.info.st_size));
        std::copy(head, head + got, source.bmpBytes.begin());
        std::size_t rest = 0;
        if (!readFully(fd.get(), source.bmpBytes.data() + got, source.bmpBytes.size() - got,
                       rest)) {
            failRead(input, describeErrno(errno));
        }
        source.bmpBytes.resize(got + rest);
    }
    return source;
}

VImage loadImage(const Source &source, int jpegShrink, VipsAccess access, bool allPages)
{
    const char *path = source.path.c_str();
    auto options = [&] {
        return VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR);
    };
    switch (source.format) {
    case Format::Jpeg:
        return VImage::jpegload(path, options()->set("shrink", jpegShrink));
    case Format::Png:
        return VImage::pngload(path, options());
    case Format::Gif:
        return VImage::gifload(path, options()->set("n", allPages ? -1 : 1));
    case Format::Bmp:
        break;
    }
    return {};
}

VImage decodeBmp(const Source &source)
{
    bmp::Image image;
    std::string error;
    if (!bmp::decode(source.bmpBytes, image, error)) {
        failRead(source.path, error);
    }
    VipsImage *copy =
        vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), image.width,
                                        image.height, image.bands, VIPS_FORMAT_UCHAR);
    if (!copy) {
        throw vips::VError();
    }
    return VImage(copy).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

int orientationOf(const VImage &image)
{
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// JPEG decodes at 1/2, 1/4 or 1/8 for almost nothing. Keep at least a factor of two for
// the real filter so that the block-averaged DCT result does not show.
int jpegShrinkFor(double factor)
{
    if (factor >= 16) {
        return 8;
    }
    if (factor >= 8) {
        return 4;
    }
    if (factor >= 4) {
        return 2;
    }
    return 1;
}

// Lanczos for reductions; for enlargements the triangle filter, which cannot overshoot, so
// edges get no halos (cubic and Lanczos ring, and the bounded cubic costs six times more).
VImage resize(const VImage &image, double sx, double sy)
{
    const VipsKernel kernel = sx >= 1 && sy >= 1 ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
    return image.resize(sx, VImage::option()->set("vscale", sy)->set("kernel", kernel));
}

VImage resample(VImage image, int width, int height)
{
    if (width == image.width() && height == image.height()) {
        return image;
    }
    const double sx = static_cast<double>(width) / image.width();
    const double sy = static_cast<double>(height) / image.height();
    const bool alpha = image.has_alpha();
    const VipsBandFormat format = image.format();
    if (alpha) {
        image = image.premultiply();
    }
    VImage out;
    if ((sx < 1) != (sy < 1)) {
        // One side grows while the other shrinks: each side gets its own filter.
        out = resize(resize(image, sx, 1), 1, sy);
    } else {
        out = resize(image, sx, sy);
    }
    if (alpha) {
        out = out.unpremultiply().cast(format);
    } else if (out.format() != format) {
        out = out.cast(format);
    }
    if (out.width() != width || out.height() != height) {
        out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

// A GIF animation is a strip of frames; each frame is resampled on its own so that
// neighbouring frames do not bleed into each other.
VImage resampleFrames(const VImage &strip, int pageHeight, int width, int height)
{
    const int pages = strip.height() / pageHeight;
    if (pages <= 1) {
        return resample(strip, width, height);
    }
    std::vector<VImage> frames;
    frames.reserve(static_cast<std::size_t>(pages));
    for (int page = 0; page < pages; ++page) {
        frames.push_back(resample(
            strip.extract_area(0, page * pageHeight, strip.width(), pageHeight), width, height));
    }
    VImage out = VImage::arrayjoin(frames, VImage::option()->set("across", 1)).copy();
    out.set(VIPS_META_PAGE_HEIGHT, height);
    return out;
}

VImage toSRGB(VImage image)
{
    const VipsInterpretation interpretation = image.interpretation();
    if (interpretation == VIPS_INTERPRETATION_CMYK) {
        // The picture's own profile when it has one, else a standard CMYK profile.
        return image.icc_import(VImage::option()->set("embedded", true))
            .colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (interpretation != VIPS_INTERPRETATION_sRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

struct BmpSink
{
    int fd;
    int width;
    int height;
    int bands;
    std::vector<std::uint8_t> buffer;
    bool failed = false;
};

int writeBmpRows(VipsRegion *region, VipsRect *area, void *context)
{
    auto *sink = static_cast<BmpSink *>(context);
    for (int y = area->top; y < area->top + area->height; ++y) {
        sink->buffer.clear();
        const auto *row =
            reinterpret_cast<const std::uint8_t *>(VIPS_REGION_ADDR(region, area->left, y));
        bmp::encodeRow(row, area->width, sink->bands, sink->buffer);
        // Rows arrive top first but are stored bottom first.
        const auto at = bmp::encodedRowOffset(sink->width, sink->height, sink->bands, y);
        if (!writeFullyAt(sink->fd, sink->buffer.data(), sink->buffer.size(), at)) {
            sink->failed = true;
            return -1;
        }
    }
    return 0;
}

void saveBmp(VImage image, int fd, const std::string &output)
{
    if (image.bands() == 2 || image.bands() > 4) {
        image = image.extract_band(0, VImage::option()->set("n", image.bands() == 2 ? 1 : 3));
    }
    image = toSRGB(image);
    const int bands = image.bands() >= 4 ? 4 : 3;
    if (image.bands() != bands) {
        image = image.extract_band(0, VImage::option()->set("n", bands));
    }
    BmpSink sink{fd, image.width(), image.height(), bands, {}};
    std::string error;
    if (!bmp::encodeHeader(image.width(), image.height(), bands, sink.buffer, error)) {
        failWrite(output, error);
    }
    if (!writeFully(fd, sink.buffer.data(), sink.buffer.size())) {
        failWrite(output, describeErrno(errno));
    }
    if (vips_sink_disc(image.get_image(), writeBmpRows, &sink) != 0) {
        if (sink.failed) {
            failWrite(output, describeErrno(errno));
        }
        throw vips::VError();
    }
}

void save(VImage image, Format format, int quality, int fd, const std::string &output)
{
    if (format == Format::Bmp) {
        saveBmp(image, fd, output);
        return;
    }
    if (format == Format::Jpeg) {
        if (image.has_alpha()) {
            // JPEG holds no transparency; white is what a viewer would have shown behind it.
            image = image.flatten(VImage::option()->set("background", std::vector<double>{255}));
        }
    } else if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
        image = toSRGB(image);
    }
    vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
    switch (format) {
    case Format::Jpeg:
        image.jpegsave_target(target, VImage::option()->set("Q", quality));
        break;
    case Format::Png:
        image.pngsave_target(target);
        break;
    case Format::Gif:
        image.gifsave_target(target);
        break;
    case Format::Bmp:
        break;
    }
}

// Writes under a temporary name beside the output and renames it into place once complete,
// so that a failure or an interruption never leaves a half-written picture.
class PendingOutput
{
public:
    explicit PendingOutput(const std::string &output)
        : m_output(output)
    {
        std::string pattern = folderOf(output) + "/.trovaline-convert-XXXXXX";
        if (pattern.size() >= sizeof g_tempPath) {
            failWrite(output, "the path is too long");
        }
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0) {
            failWrite(output, describeErrno(errno));
        }
        m_temp = name.data();
        std::memcpy(g_tempPath, name.data(), name.size());
        g_tempActive = 1;
    }

    ~PendingOutput() { discard(); }
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    int fd() const { return m_fd; }

    void commit()
    {
        // mkstemp made it private; a finished picture gets the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(m_fd, 0666 & ~mask) != 0 || ::close(std::exchange(m_fd, -1)) != 0) {
            failWrite(m_output, describeErrno(errno));
        }
        if (::rename(m_temp.c_str(), m_output.c_str()) != 0) {
            failWrite(m_output, describeErrno(errno));
        }
        g_tempActive = 0;
        m_temp.clear();
    }

private:
    void discard()
    {
        if (m_fd >= 0) {
            ::close(std::exchange(m_fd, -1));
        }
        if (!m_temp.empty()) {
            g_tempActive = 0;
            ::unlink(m_temp.c_str());
            m_temp.clear();
        }
    }

    std::string m_output;
    std::string m_temp;
    int m_fd = -1;
};

void checkNotTheInput(const Source &source, const std::string &output)
{
    struct stat info = {};
    if (::stat(output.c_str(), &info) == 0 && info.st_dev == source.info.st_dev &&
        info.st_ino == source.info.st_ino) {
        failWrite(output, "it is the input picture itself, which is never overwritten");
    }
}

void convertOne(const Request &request)
{
    const std::string &input = request.input;
    const std::string &output = request.output;
    if (request.widthPercent <= 0 || request.heightPercent <= 0) {
        throw Failure{
            "cannot resize " + fileNameOf(input) + ": the scale must be above 0 % (it is " +
            std::to_string(std::min(request.widthPercent, request.heightPercent)) + " %)"};
    }
    const auto outputFormat = formatOfName(output);
    if (!outputFormat) {
        failWrite(output,
                  "unknown picture type (use .jpg, .jpeg, .jpe, .jfif, .png, .gif or .bmp)");
    }
    if (*outputFormat == Format::Jpeg && (request.quality < 1 || request.quality > 100)) {
        failWrite(output, "the JPEG quality must be from 1 to 100 (it is " +
                              std::to_string(request.quality) + ")");
    }

    Source source = openSource(input);

    // Header first: nothing below allocates pixels before the limits are checked.
    VImage header;
    long long storedWidth = 0;
    long long storedHeight = 0;
    long long pages = 1;
    int pageHeight = 0;
    int orientation = 1;
    const bool animate = source.format == Format::Gif && *outputFormat == Format::Gif;
    if (source.format == Format::Bmp) {
        storedWidth = source.bmpHeader.width;
        storedHeight = source.bmpHeader.height;
    } else {
        header = loadImage(source, 1, VIPS_ACCESS_SEQUENTIAL, animate);
        orientation = orientationOf(header);
        storedWidth = header.width();
        storedHeight = header.height();
        if (animate) {
            pageHeight = vips_image_get_page_height(header.get_image());
            pages = std::max(1LL, storedHeight / pageHeight);
            storedHeight = pageHeight;
        }
    }
    if (storedWidth * storedHeight * pages > kMaxInputPixels) {
        failRead(input, tooLarge(storedWidth, storedHeight));
    }
    const bool sideways = orientation >= 5;
    const long long shownWidth = sideways ? storedHeight : storedWidth;
    const long long shownHeight = sideways ? storedWidth : storedHeight;
    const long long width = scaledSide(shownWidth, request.widthPercent);
    const long long height = scaledSide(shownHeight, request.heightPercent);
    if (width > kMaxResultSide || height > kMaxResultSide) {
        throw Failure{"cannot resize " + fileNameOf(input) + ": the result would be " +
                      std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than 15000 on a side"};
    }
    checkNotTheInput(source, output);

    VImage image;
    if (source.format == Format::Bmp) {
        image = decodeBmp(source);
        source.bmpBytes = {};
    } else {
        const double factor = std::min(static_cast<double>(shownWidth) / width,
                                       static_cast<double>(shownHeight) / height);
        const int shrink = source.format == Format::Jpeg ? jpegShrinkFor(factor) : 1;
        // Turning a picture reads it out of order, which a streamed load cannot do.
        const VipsAccess access = orientation >= 3 ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
        image = (shrink == 1 && access == VIPS_ACCESS_SEQUENTIAL)
                    ? header
                    : loadImage(source, shrink, access, animate);
        if (orientation > 1) {
            image = image.autorot();
        }
    }
    image = animate ? resampleFrames(image, image.height() / static_cast<int>(pages),
                                     static_cast<int>(width), static_cast<int>(height))
                    : resample(image, static_cast<int>(width), static_cast<int>(height));

    PendingOutput pending(output);
    save(image, *outputFormat, request.quality, pending.fd(), output);
    pending.commit();
}

} // namespace

bool parseArguments(std::span<const std::string_view> args, Request &request)
{
    if (args.size() != 8 || args[0] != "-resize" || args[3] != "-q" || args[5] != "-o") {
        return false;
    }
    if (!parsePercent(args[1], request.widthPercent) ||
        !parsePercent(args[2], request.heightPercent) || !parseInteger(args[4], request.quality)) {
        return false;
    }
    request.output = std::string(args[6]);
    request.input = std::string(args[7]);
    return !request.output.empty() && !request.input.empty();
}

long long scaledSide(long long side, int percent)
{
    const long long scaled = std::llround(static_cast<double>(side) * percent / 100.0);
    return std::max(1LL, scaled);
}

std::string run(const Request &request)
{
    try {
        convertOne(request);
        return {};
    } catch (const Failure &failure) {
        return failure.line;
    } catch (const vips::VError &error) {
        return vipsFailure(error.what(), request);
    } catch (const std::bad_alloc &) {
        return "cannot convert " + fileNameOf(request.input) + ": not enough memory";
    }
}

void noteWarning(const char *message)
{
    g_lastWarning = message ? message : "";
}

void installInterruptCleanup()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        std::signal(signal, onInterrupt);
    }
}

} // namespace convert
