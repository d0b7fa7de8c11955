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
#include <memory>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "bmp_codec.h"
#include "picture_check.h"

using vips::VImage;

namespace convert {
namespace {

constexpr long long kMaxResultSide = 15000;
// Per picture, and over all frames of an animation, read or written.
constexpr long long kMaxPixels = 400'000'000;
// Each frame of an animation costs a round of work of its own, however small.
constexpr long long kMaxFrames = 1000;
// GIF encoding quantises every pixel: about a second for each few megapixels.
constexpr long long kMaxGifResultPixels = 50'000'000;
// Every scan passes over the whole picture; real progressive JPEGs have about ten.
constexpr int kMaxJpegScans = 100;
// What a decoder or encoder that cannot stream may hold at once: JPEG coefficients of a
// progressive picture, a GIF frame, a whole bitmap, an interlaced PNG, an animation.
constexpr std::uint64_t kMemoryBudget = 768ull << 20;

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

// The input is mapped, so a file cut short by another program while it is read ends in
// SIGBUS; the report for that case is made ready before any byte is read.
char g_changedLine[PATH_MAX + 96];
volatile std::sig_atomic_t g_changedLineLength = 0;

void onInputChanged(int)
{
    if (g_tempActive) {
        ::unlink(g_tempPath);
    }
    if (g_changedLineLength > 0) {
        [[maybe_unused]] const auto written =
            ::write(STDERR_FILENO, g_changedLine, static_cast<std::size_t>(g_changedLineLength));
    }
    ::_exit(1);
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
    case EFBIG:
        return "the file would be larger than this system allows";
    case EDQUOT:
        return "the disk quota is used up";
    case ENOMEM:
        return "not enough memory";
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
            for (const std::string system : {"system error: ", "unix error: "}) {
                for (const std::string &other : lines) {
                    if (other.rfind(system, 0) == 0) {
                        return "cannot write " + fileNameOf(request.output) + ": " +
                               other.substr(system.size());
                    }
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

// The input, mapped rather than read: the structure checks walk all of it, and the
// bitmap decoder reads from it, without a copy held in memory.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile()
    {
        if (m_data) {
            ::munmap(m_data, m_size);
        }
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool map(int fd, std::size_t size)
    {
        void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            return false;
        }
        m_data = data;
        m_size = size;
        return true;
    }
    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t *>(m_data), m_size};
    }

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
};

// The picture as found on disk, before any pixel is decoded.
struct Source
{
    std::string path;
    Format format = Format::Jpeg;
    struct stat info = {};
    MappedFile file;
    bmp::Header bmpHeader;
    picture::Layout layout; // JPEG, PNG and GIF
};

std::string tooLarge(long long width, long long height)
{
    return "the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; at most 400 megapixels)";
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

picture::Kind kindOf(Format format)
{
    return format == Format::Png   ? picture::Kind::Png
           : format == Format::Gif ? picture::Kind::Gif
                                   : picture::Kind::Jpeg;
}

void openSource(const std::string &input, Source &source)
{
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
    if (!S_ISREG(source.info.st_mode)) {
        failRead(input, "it is not a regular file");
    }
    if (source.info.st_size == 0) {
        failRead(input, "the file is empty");
    }
    if (!source.file.map(fd.get(), static_cast<std::size_t>(source.info.st_size))) {
        failRead(input, describeErrno(errno));
    }
    const std::span<const std::uint8_t> bytes = source.file.bytes();
    const auto format = formatOfContent(bytes.data(), bytes.size());
    if (!format) {
        failRead(input, "not a JPEG, PNG, GIF or BMP picture");
    }
    source.format = *format;
    if (source.format == Format::Bmp) {
        std::string error;
        if (!bmp::readHeader(bytes, source.bmpHeader, error)) {
            failRead(input, error);
        }
        const long long pixels =
            static_cast<long long>(source.bmpHeader.width) * source.bmpHeader.height;
        if (pixels > kMaxPixels) {
            failRead(input, tooLarge(source.bmpHeader.width, source.bmpHeader.height));
        }
        // Nothing sensible is larger than its pixels at 32 bits plus headers and palette.
        if (source.info.st_size > pixels * 4 + 65536) {
            failRead(input, "corrupt BMP header");
        }
        return;
    }
    picture::Layout &layout = source.layout;
    if (std::string error = picture::readLayout(kindOf(source.format), bytes, layout);
        !error.empty()) {
        failRead(input, error);
    }
    if (source.format == Format::Jpeg &&
        (layout.width > picture::kMaxJpegSide || layout.height > picture::kMaxJpegSide)) {
        failRead(input, "the picture is too large (" + std::to_string(layout.width) + " x " +
                            std::to_string(layout.height) +
                            " pixels; JPEG allows at most 65500 a side)");
    }
    if (layout.width * layout.height > kMaxPixels) {
        failRead(input, tooLarge(layout.width, layout.height));
    }
    if (source.format == Format::Jpeg && layout.scans > kMaxJpegScans) {
        failRead(input, "the JPEG has " + std::to_string(layout.scans) + " scans, more than the " +
                            std::to_string(kMaxJpegScans) + " allowed");
    }
}

// Decodes the very bytes that were checked, from the mapping, not the file again by name.
VImage loadImage(const Source &source, int jpegShrink, VipsAccess access, bool allPages)
{
    const std::span<const std::uint8_t> bytes = source.file.bytes();
    std::unique_ptr<VipsBlob, void (*)(VipsBlob *)> blob(
        vips_blob_new(nullptr, bytes.data(), bytes.size()),
        [](VipsBlob *b) { vips_area_unref(VIPS_AREA(b)); });
    // libjpeg only warns about damaged or missing data and fills the gap with grey.
    const VipsFailOn failOn =
        source.format == Format::Jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
    auto options = [&] { return VImage::option()->set("access", access)->set("fail_on", failOn); };
    switch (source.format) {
    case Format::Jpeg:
        return VImage::jpegload_buffer(blob.get(), options()->set("shrink", jpegShrink));
    case Format::Png:
        return VImage::pngload_buffer(blob.get(), options());
    case Format::Gif:
        return VImage::gifload_buffer(blob.get(), options()->set("n", allPages ? -1 : 1));
    case Format::Bmp:
        break;
    }
    return {};
}

// The pixels stay in `image`, which must outlive the returned picture: a copy would hold
// the whole bitmap twice.
VImage decodeBmp(const Source &source, bmp::Image &image)
{
    std::string error;
    if (!bmp::decode(source.file.bytes(), image, error)) {
        failRead(source.path, error);
    }
    return VImage::new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                   image.height, image.bands, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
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

// Copies what the loader attached (frame delays, loop count, comments) onto new pixels.
void copyMetadata(const VImage &from, VImage &to)
{
    static const std::set<std::string_view> basic = {
        "width",   "height", "bands", "format",   "coding", "interpretation", "xoffset",
        "yoffset", "xres",   "yres",  "filename", "mode",   "scale",          "offset"};
    gchar **names = vips_image_get_fields(from.get_image());
    for (gchar **name = names; *name; ++name) {
        if (basic.contains(*name)) {
            continue;
        }
        GValue value = {};
        if (vips_image_get(from.get_image(), *name, &value) == 0) {
            vips_image_set(to.get_image(), *name, &value);
            g_value_unset(&value);
        }
    }
    g_strfreev(names);
}

// A GIF animation is a strip of frames; each frame is resampled on its own so that
// neighbouring frames do not bleed into each other. Frames are resampled one after another,
// top to bottom as the decoder streams them, each written into one buffer that becomes the
// result: joining the pieces of one pipeline instead makes libvips revisit every piece for
// each one, which grows with the square of the frame count.
VImage resampleFrames(const VImage &strip, int pages, int width, int height)
{
    const int pageHeight = strip.height() / pages;
    const int bands = strip.bands();
    const VipsBandFormat format = strip.format();
    const std::size_t pixelBytes = std::size_t(bands) * vips_format_sizeof(format);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    const std::size_t outFrame = rowBytes * std::size_t(height);

    struct Rows
    {
        std::uint8_t *data;
        std::size_t rowBytes;
        std::size_t pixelBytes;
    };
    auto copyRows = [](VipsRegion *region, VipsRect *area, void *context) -> int {
        const auto *target = static_cast<Rows *>(context);
        for (int y = area->top; y < area->top + area->height; ++y) {
            std::memcpy(target->data + target->rowBytes * std::size_t(y) +
                            target->pixelBytes * std::size_t(area->left),
                        VIPS_REGION_ADDR(region, area->left, y),
                        target->pixelBytes * std::size_t(area->width));
        }
        return 0;
    };
    auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outFrame * std::size_t(pages));
    for (int page = 0; page < pages; ++page) {
        const VImage frame = resample(
            strip.extract_area(0, page * pageHeight, strip.width(), pageHeight), width, height);
        Rows rows{output.get() + outFrame * std::size_t(page), rowBytes, pixelBytes};
        if (vips_sink_disc(frame.get_image(), copyRows, &rows) != 0) {
            throw vips::VError();
        }
    }

    VImage joined = VImage::new_from_memory(output.get(), outFrame * std::size_t(pages), width,
                                            height * pages, bands, format);
    // The pixels go with the picture: freed once libvips has closed it.
    g_signal_connect(joined.get_image(), "postclose", G_CALLBACK(+[](VipsImage *, gpointer data) {
                         delete[] static_cast<std::uint8_t *>(data);
                     }),
                     output.release());
    VImage out = joined.copy(VImage::option()->set("interpretation", strip.interpretation()));
    copyMetadata(strip, out);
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
    int error = 0; // errno of a failed write, kept here: rows are written on a worker thread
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
            sink->error = errno != 0 ? errno : EIO;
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
        if (sink.error != 0) {
            failWrite(output, describeErrno(sink.error));
        }
        throw vips::VError();
    }
}

// Encoders write through here rather than to the descriptor directly, so that the cause of
// a failed write is known whatever words the library would use for it.
struct DescriptorTarget
{
    int fd;
    int error = 0;
};

gint64 writeToDescriptor(VipsTargetCustom *, const void *data, gint64 length, gpointer context)
{
    auto *target = static_cast<DescriptorTarget *>(context);
    if (!writeFully(target->fd, static_cast<const std::uint8_t *>(data),
                    static_cast<std::size_t>(length))) {
        target->error = errno != 0 ? errno : EIO;
        return -1;
    }
    return length;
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
            // In the picture's own units: 16-bit pictures have their white at 65535.
            const double white = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
            image = image.flatten(VImage::option()->set("background", std::vector<double>{white}));
        }
    } else if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
        image = toSRGB(image);
    }
    DescriptorTarget sink{fd};
    VipsTargetCustom *custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(writeToDescriptor), &sink);
    vips::VTarget target(VIPS_TARGET(custom));
    try {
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
    } catch (const vips::VError &) {
        if (sink.error != 0) {
            failWrite(output, describeErrno(sink.error));
        }
        throw;
    }
    if (sink.error != 0) {
        failWrite(output, describeErrno(sink.error));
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
        // The name is made in place, so that an interruption at any moment finds the file
        // it has to remove.
        std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
        g_tempActive = 1;
        m_fd = ::mkostemp(g_tempPath, O_CLOEXEC);
        if (m_fd < 0) {
            g_tempActive = 0;
            failWrite(output, describeErrno(errno));
        }
        m_temp = g_tempPath;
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
        // On the disk before the name points at it, so a power cut leaves the old file or
        // the whole new one, never an empty one.
        if (::fchmod(m_fd, 0666 & ~mask) != 0 || ::fsync(m_fd) != 0 ||
            ::close(std::exchange(m_fd, -1)) != 0) {
            failWrite(m_output, describeErrno(errno));
        }
        if (::rename(m_temp.c_str(), m_output.c_str()) != 0) {
            failWrite(m_output, describeErrno(errno));
        }
        g_tempActive = 0;
        m_temp.clear();
        // And the rename itself. Some file systems cannot sync a folder; the file is safe.
        FileDescriptor folder(
            ::open(folderOf(m_output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0 && ::fsync(folder.get()) != 0 && errno != EINVAL) {
            failWrite(m_output, describeErrno(errno));
        }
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

// What the decoder holds at once, beyond the few rows a streamed decode needs.
std::uint64_t decoderMemory(const Source &source, long long frames)
{
    const picture::Layout &l = source.layout;
    const std::uint64_t pixels = std::uint64_t(l.width) * std::uint64_t(l.height);
    switch (source.format) {
    case Format::Jpeg:
        return l.multiScan ? l.coefficientBytes : 0;
    case Format::Png: {
        if (!l.interlaced) {
            return 0;
        }
        const int channels = l.colourType == 3 ? 4 : picture::pngPixelBits(l) / l.bitDepth;
        return pixels * std::uint64_t(channels) * (l.bitDepth > 8 ? 2 : 1);
    }
    case Format::Gif:
        // The decoder draws each frame on a whole RGBA canvas, and for an animation keeps
        // the one before too.
        return pixels * 4 * (frames > 1 ? 2 : 1);
    case Format::Bmp: {
        // Decoded whole, from the whole file.
        const bmp::Header &h = source.bmpHeader;
        const std::uint64_t bands = h.bitCount == 32 || h.hasAlpha ? 4 : 3;
        return std::uint64_t(h.width) * std::uint64_t(h.height) * bands +
               std::uint64_t(source.info.st_size);
    }
    }
    return 0;
}

// What the encoder holds at once. Only GIF does not stream: it quantises whole RGBA frames
// and keeps the previous one; the resampled frames of an animation are held until written.
std::uint64_t encoderMemory(Format format, long long width, long long height, long long frames)
{
    if (format != Format::Gif) {
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    return pixels * 10 + (frames > 1 ? pixels * 4 * std::uint64_t(frames) : 0);
}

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

    Source source;
    openSource(input, source);
    const bool animate = source.format == Format::Gif && *outputFormat == Format::Gif &&
                         source.layout.frames.size() > 1;
    const long long frames = animate ? static_cast<long long>(source.layout.frames.size()) : 1;
    if (frames > kMaxFrames) {
        failRead(input, "the animation has " + std::to_string(frames) + " frames, more than the " +
                            std::to_string(kMaxFrames) + " allowed");
    }
    if (animate && source.layout.width * source.layout.height * frames > kMaxPixels) {
        failRead(input, "the animation is too large (" + std::to_string(frames) + " frames of " +
                            std::to_string(source.layout.width) + " x " +
                            std::to_string(source.layout.height) +
                            " pixels; at most 400 megapixels in all)");
    }

    // The decoder's view of the header, which reads no pixels: the orientation, and the
    // size it will really produce, never more than the structure walk allowed for.
    VImage header;
    long long storedWidth = source.layout.width;
    long long storedHeight = source.layout.height;
    long long pages = 1;
    int orientation = 1;
    if (source.format == Format::Bmp) {
        storedWidth = source.bmpHeader.width;
        storedHeight = source.bmpHeader.height;
    } else {
        header = loadImage(source, 1, VIPS_ACCESS_SEQUENTIAL, animate);
        orientation = orientationOf(header);
        pages = animate ? std::max(1, vips_image_get_n_pages(header.get_image())) : 1;
        if (header.width() > storedWidth || header.height() > storedHeight * pages ||
            header.height() % pages != 0) {
            failRead(input, "the picture is damaged (its size is not what it declares)");
        }
        storedWidth = header.width();
        storedHeight = header.height() / pages;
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
    if (*outputFormat == Format::Gif && width * height * frames > kMaxGifResultPixels) {
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        throw Failure{"cannot resize " + fileNameOf(input) + ": the GIF would be " +
                      (frames > 1 ? std::to_string(frames) + " frames of " + size +
                                        " pixels, more than 50 megapixels in all"
                                  : size + " pixels, more than 50 megapixels")};
    }
    const std::uint64_t decoding = decoderMemory(source, frames);
    if (decoding > kMemoryBudget) {
        failRead(input, "decoding it would hold " + megabytes(decoding) +
                            " in memory at once, more than the " + megabytes(kMemoryBudget) +
                            " allowed");
    }
    const std::uint64_t encoding = encoderMemory(*outputFormat, width, height, frames);
    if (decoding + encoding > kMemoryBudget) {
        throw Failure{"cannot resize " + fileNameOf(input) + ": making the " +
                      std::to_string(width) + " x " + std::to_string(height) + " GIF would hold " +
                      megabytes(decoding + encoding) + " in memory at once, more than the " +
                      megabytes(kMemoryBudget) + " allowed"};
    }
    // Only now that its size is known to be bearable is the data walked in full.
    if (source.format != Format::Bmp && source.format != Format::Jpeg) {
        if (std::string error = picture::checkData(kindOf(source.format), source.file.bytes(),
                                                   source.layout, std::size_t(frames));
            !error.empty()) {
            failRead(input, error);
        }
    }
    checkNotTheInput(source, output);

    bmp::Image bitmap; // outlives `image`, which reads its pixels
    VImage image;
    if (source.format == Format::Bmp) {
        image = decodeBmp(source, bitmap);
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
    image = pages > 1 ? resampleFrames(image, static_cast<int>(pages), static_cast<int>(width),
                                       static_cast<int>(height))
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

namespace {

// A name may hold any byte but "/" and NUL; control characters are shown escaped so that
// the report stays one line.
std::string escapeControls(const std::string &line)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string failureOf(const Request &request)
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

} // namespace

std::string run(const Request &request)
{
    const std::string changed =
        escapeControls("cannot read " + fileNameOf(request.input) +
                       ": the file was changed by another program while it was read") +
        "\n";
    const std::size_t length = std::min(changed.size(), sizeof g_changedLine);
    std::memcpy(g_changedLine, changed.data(), length);
    g_changedLineLength = static_cast<std::sig_atomic_t>(length);
    return escapeControls(failureOf(request));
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
    // Over the file-size limit a write then fails with EFBIG and is reported like any other
    // failed write, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGBUS, onInputChanged);
}

} // namespace convert
