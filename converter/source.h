#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bmp_codec.h"
#include "container_check.h"
#include "picture_check.h"
#include "request.h"

// The picture as found on disk, before any pixel is decoded.
namespace convert {

// The input, mapped rather than read: the structure checks walk all of it, and the
// bitmap decoder reads from it, without a copy held in memory.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool map(int fd, std::size_t size);
    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t *>(m_data), m_size};
    }

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
};

struct Source
{
    std::string path;
    Format format = Format::Jpeg;
    struct stat info = {};
    MappedFile file;
    bmp::Header bmpHeader;
    picture::Layout layout;    // JPEG, PNG and GIF
    container::Info container; // WebP, TIFF, AVIF and HEIC
    // The file without the chunks the structure check left out, when there are any.
    std::vector<std::uint8_t> repaired;

    // What the decoder reads: the file as mapped, or as repaired.
    std::span<const std::uint8_t> decoderBytes() const
    {
        return repaired.empty() ? file.bytes() : std::span<const std::uint8_t>(repaired);
    }
};

// The format by the first bytes, whatever the name says. A HEIF file is told Avif here;
// openSource tells HEIC by the codec its container names.
std::optional<Format> formatOfContent(std::span<const std::uint8_t> bytes);

picture::Kind kindOf(Format format);

// Whether the structure was read by picture_check (JPEG, PNG, GIF), or by container_check.
bool hasLayout(Format format);

// The size of the picture (the first frame or page) as the file declares it.
long long declaredWidth(const Source &source);
long long declaredHeight(const Source &source);

// Opens and maps the input, tells its format by content and reads the structure its blocks
// declare. Fails for anything that is not a picture file of a known format.
void openSource(const std::string &input, Source &source);

// The output must never be the input, under whatever name.
void checkNotTheInput(const Source &source, const std::string &output);

} // namespace convert
