/*
 * Closes an owned descriptor, and writes whole buffers with write or pwrite, retrying calls that a
 * signal interrupts and continuing after partial writes.
 */
#include "file_io.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace convert {

void FileDescriptor::reset()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    // Set to -1 so that a later reset or the destructor does not close the descriptor again.
    m_fd = -1;
}

bool writeFully(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of zero also counts as failure, so a descriptor that accepts no bytes ends the
        // loop instead of spinning.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// pwrite leaves the file position alone, so the offset is advanced here after each partial write.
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

} // namespace convert
