#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bmp_codec.h"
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
    picture::Layout layout; // JPEG, PNG and GIF
    // The file without the chunks the structure check left out, when there are any.
    std::vector<std::uint8_t> repaired;

    // What the decoder reads: the file as mapped, or as repaired.
    std::span<const std::uint8_t> decoderBytes() const
    {
        return repaired.empty() ? file.bytes() : std::span<const std::uint8_t>(repaired);
    }
};

// The format by the first bytes, whatever the name says.
std::optional<Format> formatOfContent(std::span<const std::uint8_t> bytes);

picture::Kind kindOf(Format format);

// Opens and maps the input, tells its format by content and reads the structure its blocks
// declare. Fails for anything that is not a picture file of a known format.
void openSource(const std::string &input, Source &source);

// The output must never be the input, under whatever name.
void checkNotTheInput(const Source &source, const std::string &output);

} // namespace convert
