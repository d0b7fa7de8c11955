#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

// Who made a folder: the process, told apart from a later one with the same id by its start
// time, and the boot it ran in.
struct FolderOwner
{
    qint64 pid = 0;
    qint64 startTicks = 0; // the process's start, in clock ticks after boot
    QByteArray bootId;

    // This process.
    static FolderOwner self();
    // The marker's text, and back; none for a text this program did not write.
    QByteArray text() const;
    static std::optional<FolderOwner> parse(const QByteArray &text);
    // The very process still runs.
    bool alive() const;
};

// A folder the program made for itself, marked as its own and held (an flock on the marker)
// as long as the claim lives, so that one a killed program left behind can be told from one
// in use, and from anybody else's.
class FolderClaim
{
public:
    static constexpr const char *kMarkerName = ".trovaline-owner";

    // Marks folder, new and empty, as this process's. None when it cannot be marked.
    static std::unique_ptr<FolderClaim> claim(const QString &folder);
    ~FolderClaim();
    FolderClaim(const FolderClaim &) = delete;
    FolderClaim &operator=(const FolderClaim &) = delete;

private:
    explicit FolderClaim(int fd)
        : fd_(fd)
    {
    }
    int fd_ = -1;
};

// Removes from base every folder named prefix and six letters or digits that a process of this
// program made and left behind when it ended without removing it (a kill, a crash, a power
// cut): a folder of this user's, not a link, owner-only, with this program's marker, that no
// running process holds and whose maker is gone. Anything else is left alone, and so is a
// folder holding another folder. Never follows a link. Returns how many it removed.
int removeAbandonedFolders(const QString &base, const QString &prefix);
