#include "pending_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "file_io.h"
#include "report.h"

namespace convert {
namespace {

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

// Six letters or digits for a temporary name.
void fillRandomName(char *at)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed =
            static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(std::time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<std::uint8_t>(seed >> (8 * i));
        }
    }
    for (std::size_t i = 0; i < sizeof random; ++i) {
        at[i] = letters[random[i] % (sizeof letters - 1)];
    }
}

} // namespace

// Where the file system allows it, the output is written into an unnamed file in the output's
// folder (O_TMPFILE), which the kernel removes with the process however it ends, even by
// SIGKILL, and which gets a name only once complete. Elsewhere it is written under a hidden
// temporary name, removed on failure and by the handlers of catchable signals.
PendingOutput::PendingOutput(const std::string &output)
    : m_output(output)
{
    const std::string folder = folderOf(output);
    if (folder.size() + sizeof "/.trovaline-convert-XXXXXX" > sizeof g_tempPath) {
        failWrite(output, "the path is too long");
    }
    if (!std::getenv("TROVALINE_NO_TMPFILE")) {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            return;
        }
        // Only a file system (or kernel) without unnamed files falls back to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            failWrite(output, describeErrno(errno));
        }
    }
    // The name is made in place, so that an interruption at any moment finds the file
    // it has to remove.
    const std::string pattern = folder + "/.trovaline-convert-XXXXXX";
    std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
    g_tempActive = 1;
    m_fd = ::mkostemp(g_tempPath, O_CLOEXEC);
    if (m_fd < 0) {
        g_tempActive = 0;
        failWrite(output, describeErrno(errno));
    }
    m_temp = g_tempPath;
}

PendingOutput::~PendingOutput()
{
    discard();
}

// Gives the unnamed file a hidden temporary name beside the output, for the rename.
void PendingOutput::nameUnnamedFile()
{
    const std::string folder = folderOf(m_output);
    char fdPath[64];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string pattern = folder + "/.trovaline-convert-XXXXXX";
        std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
        fillRandomName(g_tempPath + pattern.size() - 6);
        // From here the handlers of catchable signals remove the name again.
        g_tempActive = 1;
        int linked = ::linkat(AT_FDCWD, fdPath, AT_FDCWD, g_tempPath, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            // No /proc: the call that needs no path (and, outside a container, privilege).
            linked = ::linkat(m_fd, "", AT_FDCWD, g_tempPath, AT_EMPTY_PATH);
        }
        if (linked == 0) {
            m_temp = g_tempPath;
            return;
        }
        g_tempActive = 0;
        if (errno != EEXIST) {
            failWrite(m_output, describeErrno(errno));
        }
    }
    failWrite(m_output, describeErrno(EEXIST));
}

void PendingOutput::commit()
{
    // Made private; a finished picture gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // On the disk before the name points at it, so a power cut leaves the old file or
    // the whole new one, never an empty one.
    if (::fchmod(m_fd, 0666 & ~mask) != 0 || ::fsync(m_fd) != 0) {
        failWrite(m_output, describeErrno(errno));
    }
    if (m_temp.empty()) {
        nameUnnamedFile();
    }
    if (::close(std::exchange(m_fd, -1)) != 0) {
        failWrite(m_output, describeErrno(errno));
    }
    if (::rename(m_temp.c_str(), m_output.c_str()) != 0) {
        failWrite(m_output, describeErrno(errno));
    }
    g_tempActive = 0;
    m_temp.clear();
    // And the rename itself, where the folder can be synced. Whatever that answers, the whole
    // output is in place under its name: the conversion has succeeded.
    FileDescriptor folder(::open(folderOf(m_output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
}

void PendingOutput::discard()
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

void prepareInputChangedReport(const std::string &line)
{
    const std::size_t length = std::min(line.size(), sizeof g_changedLine);
    std::memcpy(g_changedLine, line.data(), length);
    g_changedLineLength = static_cast<std::sig_atomic_t>(length);
}

} // namespace convert
