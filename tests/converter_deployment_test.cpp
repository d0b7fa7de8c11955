#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "batch/converter_deployment.h"
#include "platform/error_trap.h"

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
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

private:
    std::unique_ptr<QTemporaryDir> temp_;
};

void ConverterDeploymentTest::init()
{
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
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
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), temp_->path() + QStringLiteral(":"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(temp_->path());
    process.start(converter,
                  {QStringLiteral("-resize"), QStringLiteral("50%"), QStringLiteral("50%"),
                   QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("-o"), output,
                   QStringLiteral(TROVALINE_TEST_DATA "/photo_eiffel_512.jpg")});
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QCOMPARE(QImageReader(output).size(), QSize(256, 256));
}

void ConverterDeploymentTest::removalLeavesTheProgramsLibraryAlone()
{
    ConverterDeployment deployment;
    deployment.deploy(ConverterDeployment::ConverterImage());
    const QString folder = QFileInfo(deployment.converterPath()).absolutePath();
    for (const QString &library : ConverterDeployment::libraryNames())
        QVERIFY(QFileInfo(QDir(folder).filePath(library)).isSymLink());

    deployment.remove();
    QVERIFY(!QFileInfo::exists(folder));
    for (const QString &library : ConverterDeployment::libraryNames()) {
        const QFileInfo original(QDir(QCoreApplication::applicationDirPath()).filePath(library));
        QVERIFY2(original.exists() && original.size() > 1000000, qPrintable(original.filePath()));
    }
}

void ConverterDeploymentTest::aMissingLibraryIsReported()
{
    if (ConverterDeployment::libraryNames().isEmpty())
        QSKIP("Debian's libvips is found in the system's own folders");
    QTemporaryDir emptyProgramFolder;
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
    deployment.remove();
    QCOMPARE(QDir(temp_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(ConverterDeploymentTest)
#include "converter_deployment_test.moc"
