#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace convert {

// Owns a file descriptor and closes it.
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
    void reset();

private:
    int m_fd;
};

// Write all of it, or fail with errno set.
bool writeFully(int fd, const std::uint8_t *data, std::size_t size);
bool writeFullyAt(int fd, const std::uint8_t *data, std::size_t size, std::uint64_t offset);

} // namespace convert
