/*
 * Marks a working folder as owned by the running process and removes such folders whose owner is
 * gone. A claim creates a marker file inside the folder exclusively, locks it and writes the
 * owner's pid, the process start time and the boot id; the lock lasts as long as the FolderClaim
 * keeps the descriptor open. The sweep looks in a base folder for names of the given prefix plus
 * six letters or digits and removes one only when it is a private folder of this user whose marker
 * is unlocked, readable and names an owner that is no longer alive. Pairing the pid with start
 * time and boot id keeps a reused pid from passing as the owner. Off Linux nothing is claimed or
 * swept.
 */
#include "platform/folder_claim.h"

#include <cerrno>

#include <QFile>
#include <QList>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char kMagic[] = "trovaline folder owner";

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes; an unopenable file gives empty bytes.
    return file.read(4096);
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks after boot.
std::optional<qint64> startTicksOf(qint64 pid)
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name (field 2) is in parentheses and may hold spaces or parentheses itself.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    bool ok = false;
    // After the closing parenthesis the first field is field 3, so field 22 sits at index 19; a
    // shorter list gives an empty value and no answer.
    const qint64 ticks = fields.value(22 - 3).toLongLong(&ok);
    return ok ? std::optional<qint64>(ticks) : std::nullopt;
}

QByteArray currentBootId()
{
    return readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}

} // namespace

FolderOwner FolderOwner::self()
{
#ifdef Q_OS_LINUX
    const qint64 pid = ::getpid();
#else
    const qint64 pid = 0;
#endif
    // Start ticks fall back to 0 when /proc cannot be read.
    return {pid, startTicksOf(pid).value_or(0), currentBootId()};
}

QByteArray FolderOwner::text() const
{
    // Five newline-ended lines, for instance the magic line, "pid 1234", "start 5678" and "boot "
    // plus the id; the final newline is why parse expects an empty fifth part.
    return QByteArray(kMagic) + "\npid " + QByteArray::number(pid) + "\nstart " +
           QByteArray::number(startTicks) + "\nboot " + bootId + '\n';
}

std::optional<FolderOwner> FolderOwner::parse(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    // Exactly five parts: a missing final newline or any extra line is refused.
    if (lines.size() != 5 || lines[0] != kMagic || !lines[4].isEmpty() ||
        !lines[1].startsWith("pid ") || !lines[2].startsWith("start ") ||
        !lines[3].startsWith("boot "))
        return std::nullopt;
    FolderOwner owner;
    bool pidOk = false;
    bool startOk = false;
    owner.pid = lines[1].mid(4).toLongLong(&pidOk);
    owner.startTicks = lines[2].mid(6).toLongLong(&startOk);
    owner.bootId = lines[3].mid(5);
    if (!pidOk || !startOk || owner.pid <= 0)
        return std::nullopt;
    return owner;
}

bool FolderOwner::alive() const
{
    // A different boot means dead, whatever the pid.
    if (bootId != currentBootId())
        return false;
    const std::optional<qint64> ticks = startTicksOf(pid);
    // A gone pid has no ticks; a pid reused by another process has different start ticks; both
    // count as dead.
    return ticks && *ticks == startTicks;
}

#ifdef Q_OS_LINUX

std::unique_ptr<FolderClaim> FolderClaim::claim(const QString &folder)
{
    const QByteArray path =
        QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kMarkerName));
    // Not inherited by the converters: the claim ends with this process.
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // Held before the text is written: a half-written marker is nobody's.
    const QByteArray text = FolderOwner::self().text();
    // A short write counts as failure; the marker is then unlinked so no ownerless marker stays
    // behind.
    if (::flock(fd, LOCK_EX) != 0 || ::write(fd, text.constData(), text.size()) != text.size()) {
        ::close(fd);
        ::unlink(path.constData());
        return nullptr;
    }
    // The claim owns the descriptor; closing it in the destructor drops the lock.
    return std::unique_ptr<FolderClaim>(new FolderClaim(fd));
}

FolderClaim::~FolderClaim()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

bool isFolderName(const QByteArray &name, const QByteArray &prefix)
{
    // Prefix plus exactly six characters from A-Z, a-z or 0-9: with prefix "job-", "job-a1B2c3"
    // matches, "job-a1B2c" and "job-a1B2c_" do not.
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

QList<QByteArray> entriesOf(int folderFd)
{
    QList<QByteArray> names;
    // closedir closes the descriptor it was given, so a duplicate keeps the caller's open; the
    // duplicate shares the read position, hence the rewind.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return names;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Ours, abandoned, and emptied and removed: true. Everything is opened relative to what was
// checked, never through a link.
bool removeIfAbandoned(int baseFd, const QByteArray &name)
{
    struct stat seen;
    // Only a real folder, not a link, owned by this user and with no group or other permission
    // bits.
    if (::fstatat(baseFd, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 077) != 0)
        return false;
    const Fd folder{
        ::openat(baseFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat opened;
    // The same device and inode prove the opened folder is the one just checked, not something
    // swapped in under the name.
    if (folder.fd < 0 || ::fstat(folder.fd, &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino)
        return false;
    const Fd marker{::openat(folder.fd, FolderClaim::kMarkerName, O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
    struct stat markerStat;
    if (marker.fd < 0 || ::fstat(marker.fd, &markerStat) != 0 || !S_ISREG(markerStat.st_mode) ||
        markerStat.st_uid != ::geteuid())
        return false;
    // Held by its maker, or by another sweep right now.
    if (::flock(marker.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    char text[512];
    const ssize_t length = ::pread(marker.fd, text, sizeof text, 0);
    // An empty or unreadable marker leaves the folder in place.
    if (length <= 0)
        return false;
    const std::optional<FolderOwner> owner = FolderOwner::parse(QByteArray(text, length));
    if (!owner || owner->alive())
        return false;
    // Links are removed as links; a folder inside stays, and with it this one.
    for (const QByteArray &entry : entriesOf(folder.fd)) {
        // Flag 0 refuses to remove a subfolder, which ends the sweep of this folder with it
        // intact.
        if (entry != FolderClaim::kMarkerName && ::unlinkat(folder.fd, entry.constData(), 0) != 0)
            return false;
    }
    ::unlinkat(folder.fd, FolderClaim::kMarkerName, 0);
    // Removes the folder only once it is empty; only then does it count as removed.
    return ::unlinkat(baseFd, name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace

int removeAbandonedFolders(const QString &base, const QString &prefix)
{
    const Fd baseFd{
        ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // An unopenable base folder removes nothing.
    if (baseFd.fd < 0)
        return 0;
    const QByteArray prefixBytes = QFile::encodeName(prefix);
    int removed = 0;
    for (const QByteArray &name : entriesOf(baseFd.fd)) {
        // Returns how many folders were actually removed.
        if (isFolderName(name, prefixBytes) && removeIfAbandoned(baseFd.fd, name))
            ++removed;
    }
    return removed;
}

#else

std::unique_ptr<FolderClaim> FolderClaim::claim(const QString &)
{
    return nullptr;
}

FolderClaim::~FolderClaim() = default;

int removeAbandonedFolders(const QString &, const QString &)
{
    return 0;
}

#endif
