/*
 * Opens the input, makes sure it is a non-empty regular file, maps it read-only and tells its
 * format by its first bytes. It then reads the declared structure with one of three readers: the
 * BMP header, the container reader for WebP, TIFF and HEIF, or the picture layout for JPEG, PNG
 * and GIF. The rest of the program reads the result through Source. The declared-size helpers pick
 * whichever structure openSource filled for that format. checkNotTheInput compares the output with
 * the mapped input by device and inode.
 */
#include "source.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "file_io.h"
#include "report.h"
#include "unread_kind.h"

namespace convert {

MappedFile::~MappedFile()
{
    if (m_data) {
        ::munmap(m_data, m_size);
    }
}

bool MappedFile::map(int fd, std::size_t size)
{
    // The mapping is private and read-only, so later writes to the file through other handles need
    // not show in it. It lasts until the destructor unmaps it.
    void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        return false;
    }
    m_data = data;
    m_size = size;
    return true;
}

// The checks run in order and the first match wins. JPEG needs only its two start-of-image bytes,
// so a damaged JPEG is still told as JPEG.
std::optional<Format> formatOfContent(std::span<const std::uint8_t> bytes)
{
    auto startsWith = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.data());
    };
    // Start of image, then normally a marker; anything else there is damage to a JPEG,
    // not another format.
    if (startsWith({0xFF, 0xD8})) {
        return Format::Jpeg;
    }
    if (startsWith({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
        return Format::Png;
    }
    if (startsWith({'G', 'I', 'F', '8'})) {
        return Format::Gif;
    }
    if (bmp::looksLikeBmp(bytes)) {
        return Format::Bmp;
    }
    if (container::looksLike(container::Kind::Webp, bytes)) {
        return Format::Webp;
    }
    if (container::looksLike(container::Kind::Tiff, bytes)) {
        return Format::Tiff;
    }
    // A HEIF container is reported as Avif here. openSource turns it into Heic once the container
    // names HEVC.
    if (container::looksLike(container::Kind::Heif, bytes)) {
        return Format::Avif;
    }
    return std::nullopt;
}

bool hasLayout(Format format)
{
    return format == Format::Jpeg || format == Format::Png || format == Format::Gif;
}

long long declaredWidth(const Source &source)
{
    // Each format fills only one of the three structures, so the width must come from the one
    // openSource filled.
    return source.format == Format::Bmp ? source.bmpHeader.width
           : hasLayout(source.format)   ? source.layout.width
                                        : source.container.width;
}

long long declaredHeight(const Source &source)
{
    return source.format == Format::Bmp ? source.bmpHeader.height
           : hasLayout(source.format)   ? source.layout.height
                                        : source.container.height;
}

picture::Kind kindOf(Format format)
{
    // Any format other than PNG or GIF falls to Jpeg. It is called only for the formats that
    // hasLayout accepts.
    return format == Format::Png   ? picture::Kind::Png
           : format == Format::Gif ? picture::Kind::Gif
                                   : picture::Kind::Jpeg;
}

void openSource(const std::string &input, Source &source)
{
    source.path = input;
    // Without waiting: opening a FIFO would block until someone writes to it.
    FileDescriptor fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    // Rejected before mapping, because mmap refuses a length of zero.
    if (source.info.st_size == 0) {
        failRead(input, "the file is empty");
    }
    // The length is the size fstat gave, so a file that grows later is read only up to that size.
    if (!source.file.map(fd.get(), static_cast<std::size_t>(source.info.st_size))) {
        failRead(input, describeErrno(errno));
    }
    const std::span<const std::uint8_t> bytes = source.file.bytes();
    const auto format = formatOfContent(bytes);
    if (!format) {
        failRead(input, unreadKindCause(bytes));
    }
    source.format = *format;
    if (source.format == Format::Bmp) {
        std::string error;
        if (!bmp::readHeader(bytes, source.bmpHeader, error)) {
            failRead(input, error);
        }
        return;
    }
    if (!hasLayout(source.format)) {
        const container::Kind kind = source.format == Format::Webp   ? container::Kind::Webp
                                     : source.format == Format::Tiff ? container::Kind::Tiff
                                                                     : container::Kind::Heif;
        if (std::string error = container::read(kind, bytes, source.container); !error.empty()) {
            failRead(input, error);
        }
        // This and the Bmp branch above return early, so `repaired` stays empty and decoderBytes
        // reads the mapping itself.
        if (kind == container::Kind::Heif && source.container.hevc) {
            source.format = Format::Heic;
        }
        return;
    }
    if (std::string error = picture::readLayout(kindOf(source.format), bytes, source.layout);
        !error.empty()) {
        failRead(input, error);
    }
    // Copies the bytes between the dropped ranges, which must come in rising order without
    // overlapping. For example, 100 bytes with one range {offset 10, size 5} give bytes 0–9 and
    // 15–99, 95 in all. With no ranges `from` stays 0 and nothing is copied.
    std::size_t from = 0;
    for (const picture::Range &dropped : source.layout.dropped) {
        source.repaired.insert(source.repaired.end(), bytes.begin() + from,
                               bytes.begin() + dropped.offset);
        from = dropped.offset + dropped.size;
    }
    if (from > 0) {
        source.repaired.insert(source.repaired.end(), bytes.begin() + from, bytes.end());
    }
}

void checkNotTheInput(const Source &source, const std::string &output)
{
    struct stat info = {};
    // stat follows links, so a symbolic or hard link to the input is caught too. An output that
    // does not exist yet fails stat and passes.
    if (::stat(output.c_str(), &info) == 0 && info.st_dev == source.info.st_dev &&
        info.st_ino == source.info.st_ino) {
        failWrite(output, "it is the input picture itself, which is never overwritten");
    }
}

} // namespace convert
