#include "batch/converter_deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/path_routines.h"
#include "platform/error_trap.h"
#include "platform/folder_claim.h"
#include "platform/temp_folder.h"

ConverterDeployment::ConverterDeployment(QString libraryFolder)
    : libraryFolder_(std::move(libraryFolder))
{
}

ConverterDeployment::~ConverterDeployment()
{
    remove();
}

QByteArray ConverterDeployment::ConverterImage()
{
    QFile resource(QStringLiteral(":/converter/nconvert.exe"));
    if (!resource.open(QIODevice::ReadOnly))
        throw StepFailure(QStringLiteral("Resource not found: ") + resource.errorString());
    return resource.readAll();
}

QStringList ConverterDeployment::libraryNames()
{
    return QStringLiteral(TROVALINE_CONVERTER_LIBRARIES).split(u',', Qt::SkipEmptyParts);
}

QString ConverterDeployment::baseFolder() const
{
    const QString temp = temporaryFolder();
    if (allowsRunningPrograms(temp))
        return temp;
    // Hardened machines mount the temporary folder noexec: every run would fail there.
    for (const QString &folder : fallbackFolders_ ? *fallbackFolders_ : userProgramFolders()) {
        if (QDir().mkpath(folder) && allowsRunningPrograms(folder))
            return folder;
    }
    return temp;
}

void ConverterDeployment::deploy(const QByteArray &image)
{
    remove();
    const QString base = baseFolder();
    removeAbandonedFolders(base, QLatin1String(kFolderPrefix));
    // A new folder with owner-only access, never an existing one.
    folder_ = std::make_unique<QTemporaryDir>(
        QDir(base).filePath(QLatin1String(kFolderPrefix) + QStringLiteral("XXXXXX")));
    if (!folder_->isValid()) {
        const QString reason = folder_->errorString();
        folder_.reset();
        throw StepFailure(QStringLiteral("Cannot create a folder in %1: %2")
                              .arg(QDir::toNativeSeparators(base), reason));
    }
    // Without the mark the folder still works; only a kill would leave it behind.
    claim_ = FolderClaim::claim(folder_->path());
    const QString path = converterPath();
    WriteBytesToFile(image, path);
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw StepFailure(QStringLiteral("Cannot make %1 runnable").arg(path));
    // The converter looks for its libraries beside itself first, ahead of LD_LIBRARY_PATH; links
    // to the program's own copies put them there, and nobody else can add to this folder.
    const QDir libraries(libraryFolder_.isEmpty() ? QCoreApplication::applicationDirPath()
                                                  : libraryFolder_);
    for (const QString &library : libraryNames()) {
        const QString target = libraries.absoluteFilePath(library);
        if (!QFile::exists(target) || !QFile::link(target, folder_->filePath(library))) {
            // Without it the loader would go on to search LD_LIBRARY_PATH: leave nothing to run.
            QFile::remove(path);
            throw StepFailure(
                QStringLiteral("The converter's library %1 is missing in %2")
                    .arg(library, QDir::toNativeSeparators(libraries.absolutePath())));
        }
    }
}

QString ConverterDeployment::converterPath() const
{
    if (!folder_)
        return {};
    return QDir::toNativeSeparators(folder_->filePath(QLatin1String(kFileName)));
}

void ConverterDeployment::remove()
{
    if (!folder_)
        return;
    DeleteFileQuietly(converterPath());
    folder_.reset(); // removes the folder with anything left in it
    claim_.reset();
}

void ConverterDeployment::removeAbandoned(QStringList folders)
{
    if (folders.isEmpty())
        folders = QStringList{temporaryFolder()} + userProgramFolders();
    for (const QString &folder : std::as_const(folders))
        removeAbandonedFolders(folder, QLatin1String(kFolderPrefix));
}
