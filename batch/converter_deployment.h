#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class FolderClaim;
class QTemporaryDir;

// The converter carried inside the program, and the private folder it is written to for one
// batch: a new folder that only the user can open, so that nobody else can plant or swap the
// file that gets run, and two running copies of the program never share one. Where the
// temporary folder does not allow running programs, the folder is made in the first of the
// user's own folders that does. The folder is marked as this process's while it lives, so that
// one left by a program that was killed is removed at the next start or batch.
class ConverterDeployment
{
public:
    static constexpr const char *kFileName = "nconvert.exe";
    static constexpr const char *kFolderPrefix = "trovaline-";

    // libraryFolder holds the converter's shared libraries; the program's own folder when empty.
    explicit ConverterDeployment(QString libraryFolder = {});
    ~ConverterDeployment();
    ConverterDeployment(const ConverterDeployment &) = delete;
    ConverterDeployment &operator=(const ConverterDeployment &) = delete;

    // The converter's bytes from the program's resources. Throws StepFailure.
    static QByteArray ConverterImage();
    // The shared libraries that must lie beside the converter (none with Debian's libvips).
    static QStringList libraryNames();

    // Creates the private folder inside temporaryFolder() (or a fallback) and writes image there as
    // kFileName with its run bit, with links to its libraries beside it. Throws StepFailure; a
    // folder made before the failure is still removed by remove().
    void deploy(const QByteArray &image);
    // Where to go when the temporary folder does not allow running programs, in order; the
    // platform's user folders unless set.
    void setFallbackFolders(QStringList folders) { fallbackFolders_ = std::move(folders); }
    // The converter's path; empty before deploy() made the folder.
    QString converterPath() const;
    // The folder and everything in it go. Quiet.
    void remove();

    // Removes the folders that runs of killed programs left in the temporary folder and in
    // folders (the user's program folders when empty); only those, never one in use. Quiet.
    static void removeAbandoned(QStringList folders = {});

private:
    QString baseFolder() const;

    QString libraryFolder_;
    std::optional<QStringList> fallbackFolders_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FolderClaim> claim_;
};
