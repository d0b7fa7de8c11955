/*
 * Tests how the converter is deployed into a run folder under TEMP and how it is removed. The
 * tests expect the written-out converter to use the libraries linked from the program's own
 * folder, and removal to delete those links rather than their targets. A missing library must be
 * reported as a StepFailure and leave nothing behind. removeAbandoned must delete a leftover
 * folder only when its marker names a maker that is gone or a boot before this one. init gives
 * each test a fresh temporary folder and points TEMP at it, so every deployment, sweep and
 * emptiness check sees only that test's files. makeRunFolder and deadOwner build the fake
 * leftovers the sweep tests feed in.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "batch/converter_deployment.h"
#include "platform/error_trap.h"
#include "platform/folder_claim.h"

namespace {

// QVERIFY2 inside a helper returning void records the failure and returns from the helper only, so
// the calling test goes on; the file closes when it leaves scope.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A folder as a run of the program leaves it: owner-only, the converter and a library link in
// it, and the marker of owner when given.
QString makeRunFolder(const QString &base, const QString &name,
                      const std::optional<FolderOwner> &owner)
{
    const QString folder = QDir(base).filePath(name);
    QDir().mkpath(folder);
    // Owner-only, as a deployment leaves it; the "open" row widens these to show that the sweep
    // keeps a folder others may read.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(QDir(folder).filePath(QStringLiteral("nconvert.exe")), "converter");
    // A symbolic link where a deployment puts its library links, so the sweep meets the same kind
    // of entry; nothing is created at the link's target.
    QFile::link(QStringLiteral("/usr/lib/libnothing.so"), QDir(folder).filePath("libvips.so.42"));
    // Rows that need no marker, or a marker of other text, pass no owner and write their own
    // afterwards.
    if (owner)
        writeFile(QDir(folder).filePath(QLatin1String(FolderClaim::kMarkerName)), owner->text());
    return folder;
}

FolderOwner deadOwner()
{
    // This process's id, started at another time: the process that made it is gone.
    FolderOwner owner = FolderOwner::self();
    // Only the start time changes; the id and boot are those of the running process, so a sweep
    // that removes this folder told the owners apart by start time alone.
    owner.startTicks += 12345;
    return owner;
}

} // namespace

class ConverterDeploymentTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writtenOutConverterRunsWithItsOwnLibrary();
    void removalLeavesTheProgramsLibraryAlone();
    void aMissingLibraryIsReported();
    void foldersLeftBehindAreRemovedOnlyWhenOurs_data();
    void foldersLeftBehindAreRemovedOnlyWhenOurs();
    void aDeploymentRemovesWhatAKilledRunLeft();

private:
    // Held by pointer so init can replace it before each test; replacing it deletes the previous
    // test's folder and everything in it.
    std::unique_ptr<QTemporaryDir> temp_;
};

void ConverterDeploymentTest::init()
{
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    // Every deployment and sweep below works under this folder, and the tests that expect it to
    // end empty rely on that.
    qputenv("TEMP", temp_->path().toLocal8Bit());
}

void ConverterDeploymentTest::writtenOutConverterRunsWithItsOwnLibrary()
{
    // Files of the library's names planted in the shared temporary folder, which the
    // environment's search path and the working folder both point at, are never loaded.
    for (const QString &library : ConverterDeployment::libraryNames())
        writeFile(QDir(temp_->path()).filePath(library), "not a library");

    ConverterDeployment deployment;
    deployment.deploy(ConverterDeployment::ConverterImage());
    const QString converter = deployment.converterPath();
    QVERIFY(QFileInfo(converter).isExecutable());

    const QString output = QDir(temp_->path()).filePath(QStringLiteral("out.jpg"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The empty entry after the colon names the working folder, so the search path and the working
    // folder set next both lead to the planted files; a zero exit shows they were passed over.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), temp_->path() + QStringLiteral(":"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(temp_->path());
    process.start(converter,
                  {QStringLiteral("-resize"), QStringLiteral("50%"), QStringLiteral("50%"),
                   QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("-o"), output,
                   QStringLiteral(TROVALINE_TEST_DATA "/photo_eiffel_512.jpg")});
    // Waits up to 30 seconds; a timeout returns false and fails the test.
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    // The source's name gives 512 pixels a side, so halving both sides must give 256 by 256;
    // reading the header back shows the output was written with those sides.
    QCOMPARE(QImageReader(output).size(), QSize(256, 256));
}

void ConverterDeploymentTest::removalLeavesTheProgramsLibraryAlone()
{
    ConverterDeployment deployment;
    deployment.deploy(ConverterDeployment::ConverterImage());
    const QString folder = QFileInfo(deployment.converterPath()).absolutePath();
    for (const QString &library : ConverterDeployment::libraryNames())
        QVERIFY(QFileInfo(QDir(folder).filePath(library)).isSymLink());

    // After removal the links are gone with the folder, while the files they named in the
    // program's own folder remain, each over 1,000,000 bytes: removal deleted the links, not what
    // they point at.
    deployment.remove();
    QVERIFY(!QFileInfo::exists(folder));
    for (const QString &library : ConverterDeployment::libraryNames()) {
        const QFileInfo original(QDir(QCoreApplication::applicationDirPath()).filePath(library));
        QVERIFY2(original.exists() && original.size() > 1000000, qPrintable(original.filePath()));
    }
}

void ConverterDeploymentTest::aMissingLibraryIsReported()
{
    // With no library to link there is nothing to miss, so the test is skipped.
    if (ConverterDeployment::libraryNames().isEmpty())
        QSKIP("Debian's libvips is found in the system's own folders");
    QTemporaryDir emptyProgramFolder;
    // The program folder given here is empty, so the first library the deployment looks for is
    // absent.
    ConverterDeployment deployment(emptyProgramFolder.path());
    try {
        deployment.deploy(ConverterDeployment::ConverterImage());
        QFAIL("deployed without its library");
    } catch (const StepFailure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("The converter's library %1 is missing in %2")
                     .arg(ConverterDeployment::libraryNames().first(), emptyProgramFolder.path()));
    }
    // Nothing is left to run: the converter would look for the library in the environment's
    // search path instead.
    QVERIFY(!QFileInfo::exists(deployment.converterPath()));
    // Even after a failed deploy, remove leaves the temporary folder with no entry at all, marker
    // included.
    deployment.remove();
    QCOMPARE(QDir(temp_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void ConverterDeploymentTest::foldersLeftBehindAreRemovedOnlyWhenOurs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    // Each row differs from a removable run folder in one respect; only the first two rows expect
    // removal.
    QTest::newRow("its maker is gone") << "dead" << true;
    QTest::newRow("made before the last boot") << "other boot" << true;
    QTest::newRow("its maker holds it") << "held" << false;
    QTest::newRow("its maker runs, not holding it") << "alive" << false;
    QTest::newRow("no marker: not ours") << "unmarked" << false;
    QTest::newRow("a marker of other text") << "foreign marker" << false;
    QTest::newRow("a link to one that is ours") << "link" << false;
    QTest::newRow("others may open it") << "open" << false;
    QTest::newRow("a folder inside") << "subfolder" << false;
    QTest::newRow("another name") << "name" << false;
    QTest::newRow("another user's") << "other user" << false;
}

void ConverterDeploymentTest::foldersLeftBehindAreRemovedOnlyWhenOurs()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    const QString base = temp_->path();
    // The "name" row uses a suffix of another form, which the sweep must not take for a run's
    // folder.
    const QString name = kind == QLatin1String("name") ? QStringLiteral("trovaline-abc")
                                                       : QStringLiteral("trovaline-Ab3xYz");
    // A dead owner by default, so each kept row's folder would go but for the one change that row
    // makes.
    std::optional<FolderOwner> owner = deadOwner();
    if (kind == QLatin1String("other boot")) {
        owner = FolderOwner::self();
        owner->bootId = "00000000-0000-0000-0000-000000000000";
    } else if (kind == QLatin1String("alive")) {
        owner = FolderOwner::self();
    } else if (kind == QLatin1String("unmarked") || kind == QLatin1String("held") ||
               kind == QLatin1String("foreign marker")) {
        // No marker from makeRunFolder: "held" and "foreign marker" write their own below, and
        // "unmarked" keeps none.
        owner.reset();
    }
    QString folder;
    std::unique_ptr<FolderClaim> claim;
    if (kind == QLatin1String("link")) {
        // The folder the link names is ours and abandoned, but elsewhere: neither goes.
        const QString elsewhere = QDir(base).filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(elsewhere);
        // The target has a run's contents and a dead owner's marker but lies one level deeper,
        // under "elsewhere".
        const QString target = makeRunFolder(elsewhere, QStringLiteral("x"), owner);
        folder = QDir(base).filePath(name);
        QVERIFY(QFile::link(target, folder));
    } else {
        folder = makeRunFolder(base, name, owner);
    }
    if (kind == QLatin1String("held")) {
        // The claim lives until the test returns, so its lock is held while removeAbandoned runs.
        claim = FolderClaim::claim(folder);
        QVERIFY(claim);
        // Naming a maker that is gone: only the lock keeps it.
        writeFile(QDir(folder).filePath(QLatin1String(FolderClaim::kMarkerName)),
                  deadOwner().text());
    } else if (kind == QLatin1String("foreign marker")) {
        // Text that is not a FolderOwner's, in the marker's place.
        writeFile(QDir(folder).filePath(QLatin1String(FolderClaim::kMarkerName)), "pid 1\n");
    } else if (kind == QLatin1String("open")) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    } else if (kind == QLatin1String("subfolder")) {
        // A folder inside, where makeRunFolder leaves only a file and a link.
        QDir().mkpath(QDir(folder).filePath(QStringLiteral("inner")));
    } else if (kind == QLatin1String("other user")) {
        // Changing a folder's owner needs root, so this row is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
    }

    ConverterDeployment::removeAbandoned({base});
    // QFileInfo::exists follows links and is false for a dangling one, so a link left in place
    // must also count as kept.
    QCOMPARE(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink(), removed);
    if (kind == QLatin1String("link")) {
        QVERIFY(QFileInfo(folder).isSymLink());
        // The link's target, though it carries a dead owner's marker, survives as well.
        QVERIFY(QFileInfo::exists(QDir(base).filePath("elsewhere/x/nconvert.exe")));
    }
    // For the other kept rows the converter is still inside, so the sweep did not empty a folder
    // it kept.
    if (!removed && kind != QLatin1String("link") && kind != QLatin1String("subfolder"))
        QVERIFY(QFileInfo::exists(QDir(folder).filePath("nconvert.exe")));
}

// A window killed during a batch left its folder; the next batch removes it, and its own
// folder is kept from any other program's sweep while it runs.
void ConverterDeploymentTest::aDeploymentRemovesWhatAKilledRunLeft()
{
    // Named like a run's folder, owner-only, with a dead owner's marker: what a killed run leaves.
    const QString left =
        makeRunFolder(temp_->path(), QStringLiteral("trovaline-k1ll3d"), deadOwner());
    ConverterDeployment deployment;
    // deploy alone, with no call to removeAbandoned, must remove the leftover.
    deployment.deploy(ConverterDeployment::ConverterImage());
    QVERIFY(!QFileInfo::exists(left));
    const QString mine = QFileInfo(deployment.converterPath()).absolutePath();
    QVERIFY(QFileInfo::exists(QDir(mine).filePath(QLatin1String(FolderClaim::kMarkerName))));

    // A sweep while the deployment is alive must leave its converter runnable.
    ConverterDeployment::removeAbandoned({temp_->path()});
    QVERIFY(QFileInfo(deployment.converterPath()).isExecutable());
    deployment.remove();
    // remove takes the folder and its marker, leaving TEMP with no entries.
    QVERIFY(QDir(temp_->path()).isEmpty());
}

// QTEST_MAIN creates the application object that applicationDirPath above needs.
QTEST_MAIN(ConverterDeploymentTest)
#include "converter_deployment_test.moc"
