#include <cerrno>
#include <cstring>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "batch/batch_run.h"
#include "batch/child_runner.h"
#include "batch/converter_deployment.h"
#include "fake_child_process.h"
#include "platform/temp_folder.h"
#include "recording_progress.h"
#include "scripted_pump.h"
#include "test_files.h"

namespace {

// The window as a run sees it: the list as it is now, notices and the pointer recorded.
class FakeHost : public BatchHost
{
public:
    void notice(const QString &text) override { notices.append(text); }
    void detailedNotice(const QString &text, const QString &details) override
    {
        notices.append(text);
        noticeDetails.append(details);
    }
    void setBusy(bool busy) override { busyChanges.append(busy); }
    int listedCount() override { return int(listed.size()); }
    bool stillListed(const QString &path) override { return listed.contains(path); }
    bool stopRequested() override { return stop; }

    QStringList listed;
    QStringList notices;
    QStringList noticeDetails; // of the closing notice
    QList<bool> busyChanges;
    bool stop = false;
};

// One run over fresh input, output and temporary folders (TEMP points at the last), with a
// scripted converter unless told otherwise.
struct Engine
{
    Engine()
    {
        for (const char *folder : {"in", "in2", "out", "temp"})
            QDir(root.path()).mkpath(QLatin1String(folder));
        qputenv("TEMP", temp().toLocal8Bit());
        choices.outputFolder = out() + QLatin1Char('/');
        choices.scale = ScaleChoice::Half;
        choices.quality = QualityChoice::Fixed;
        choices.fixedQuality = 85;
    }

    QString in() const { return root.filePath(QStringLiteral("in")); }
    QString out() const { return root.filePath(QStringLiteral("out")); }
    QString temp() const { return root.filePath(QStringLiteral("temp")); }

    // Lists a file: a copy of a test picture, or an existing path.
    QString add(const QString &name, const QString &as = {}, const QString &folder = {})
    {
        const QString path =
            QDir(folder.isEmpty() ? in() : folder).filePath(as.isEmpty() ? name : as);
        if (!QFile::exists(path) && !QFile::copy(dataFile(name), path))
            qFatal("cannot copy %s", qPrintable(name));
        listPath(path);
        return path;
    }
    void listPath(const QString &path)
    {
        choices.inputs.append(path);
        host.listed.append(path);
    }

    void run(ChildRunner::ProcessFactory children, ConverterDeployment &deployment)
    {
        ChildRunner runner(pump, std::move(children));
        runnerInUse = &runner;
        BatchRun batch(choices,
                       {host,
                        [this](const QString &description, const QString &, int line) {
                            reports.append(QStringLiteral("%1 at %2").arg(description).arg(line));
                        },
                        QStringLiteral("here "), progress, runner, deployment, pump});
        batch.run();
        runnerInUse = nullptr;
        results = batch.results();
    }
    void run()
    {
        ConverterDeployment deployment;
        run(converter.factory(), deployment);
    }

    QStringList startedInputs() const
    {
        QStringList inputs;
        for (const FakeConverter::Start &start : converter.starts)
            inputs.append(start.input());
        return inputs;
    }
    QStringList tempEntries() const
    {
        return QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Every file in the output folder, hidden ones too, with its bytes.
    QMap<QString, QByteArray> outputFolder() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(out()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            files.insert(name, contentOf(QDir(out()).filePath(name)));
        return files;
    }
    // A file of an earlier run in the output folder.
    void putOutput(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(out()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }

    QTemporaryDir root;
    BatchChoices choices;
    FakeHost host;
    FakeConverter converter;
    RecordingProgress progress;
    ScriptedPump pump;
    QStringList reports;
    QList<ItemResult> results;
    ChildRunner *runnerInUse = nullptr;
};

using Status = ItemResult::Status;

} // namespace

Q_DECLARE_METATYPE(Status)

class BatchEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void convertsEachListedFileOnce();
    void progressRoundsAndReadsTheCountAfresh_data();
    void progressRoundsAndReadsTheCountAfresh();
    void sizeLimit_data();
    void sizeLimit();
    void joinsAFolderTypedWithoutSeparator();
    void aStopEndsTheConverterAndRemovesItsFolder();
    void aConverterThatCannotStartIsReported();
    void noexecTemporaryFolderFallsBack();
    void aFailedConversionKeepsTheEarlierOutput_data();
    void aFailedConversionKeepsTheEarlierOutput();
    void anUndeployableConverterKeepsEveryOutput();
    void sameNamedOutputsAreFoundHoweverTheFolderIsSpelled_data();
    void sameNamedOutputsAreFoundHoweverTheFolderIsSpelled();
    void aCloseInThePauseBeforeAFileEndsTheRunThere();
};

void BatchEngineTest::convertsEachListedFileOnce()
{
    Engine engine;
    const QString a = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    // The same name from another folder, the same file again, and a file removed meanwhile.
    const QString otherA = engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("a.bmp"),
                                      engine.root.filePath(QStringLiteral("in2")));
    engine.listPath(engine.in() + QStringLiteral("/../in/a.bmp"));
    const QString removed = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("r.bmp"));
    const QString c = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("c.bmp"));
    // An output from before the run is replaced, as ever.
    QFile old(QDir(engine.out()).filePath(QStringLiteral("c.bmp")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    engine.converter.onPass = [&](int start, int) {
        if (start == 0)
            engine.host.listed.removeOne(removed);
    };
    engine.run();

    QCOMPARE(engine.startedInputs(), (QStringList{a, c}));
    // The fake converter writes the input's path into the output.
    QCOMPARE(contentOf(QDir(engine.out()).filePath("a.bmp")), a.toUtf8());
    QCOMPARE(contentOf(QDir(engine.out()).filePath("c.bmp")), c.toUtf8());
    QList<Status> statuses;
    for (const ItemResult &result : engine.results)
        statuses.append(result.status);
    QCOMPARE(statuses, (QList<Status>{Status::Converted, Status::Failed, Status::Repeated,
                                      Status::Removed, Status::Converted}));
    QCOMPARE(engine.host.notices,
             QStringList{"Done.\n1 of 5 files could not be converted:\na.bmp: an earlier listed "
                         "file of the same name was converted to it in this run, and is kept"});
    QCOMPARE(engine.host.busyChanges.first(), true);
    QCOMPARE(engine.host.busyChanges.last(), false);
    QVERIFY(engine.reports.isEmpty());
    QVERIFY(engine.tempEntries().isEmpty());
    Q_UNUSED(otherA);
}

void BatchEngineTest::progressRoundsAndReadsTheCountAfresh_data()
{
    QTest::addColumn<bool>("growsDuringTheFirst");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("3 items") << false << QList<int>{33, 67, 100, 0};
    // A file added while the first converts is not converted, but the share counts it.
    QTest::newRow("a fourth listed meanwhile") << true << QList<int>{33, 50, 75, 0};
}

void BatchEngineTest::progressRoundsAndReadsTheCountAfresh()
{
    QFETCH(bool, growsDuringTheFirst);
    QFETCH(QList<int>, values);

    Engine engine;
    for (int i = 0; i < 3; ++i)
        engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("p%1.bmp").arg(i));
    engine.converter.onPass = [&](int start, int) {
        if (growsDuringTheFirst && start == 0 && engine.host.listed.size() == 3)
            engine.host.listed.append(QStringLiteral("/elsewhere/late.jpg"));
    };
    engine.run();
    QCOMPARE(engine.progress.values, values);
    QCOMPARE(engine.progress.texts.last(), QStringLiteral("Progress Bar"));
    QCOMPARE(engine.converter.starts.size(), 3);
    QCOMPARE(engine.host.notices, QStringList{"Done."});
}

void BatchEngineTest::sizeLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("name");
    QTest::newRow("7500 wide") << QSize(7500, 4) << true << "strip.png";
    QTest::newRow("7501 wide") << QSize(7501, 4) << false << "strip.png";
    QTest::newRow("7500 tall") << QSize(4, 7500) << true << "strip.png";
    QTest::newRow("7501 tall") << QSize(4, 7501) << false << "strip.png";
    // Each message keeps the name on one line.
    QTest::newRow("a newline in the name") << QSize(7501, 4) << false << "strip\n1.png";
}

void BatchEngineTest::sizeLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, passes);
    QFETCH(QString, name);

    Engine engine;
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString path = QDir(engine.in()).filePath(name);
    QVERIFY(picture.save(path));
    engine.listPath(path);
    engine.add(QStringLiteral("bmp_24bit.bmp")); // the next file is still converted
    engine.choices.scale = ScaleChoice::Zoom2;
    engine.run();

    QCOMPARE(engine.converter.starts.size(), passes ? 2 : 1);
    QCOMPARE(engine.results[0].status, passes ? Status::Converted : Status::TooLarge);
    if (!passes) {
        const QString shown = QString(name).replace('\n', QStringLiteral("\\n"));
        QCOMPARE(engine.host.notices,
                 (QStringList{"Cannot enlarge " + shown +
                                  ".\r\nMaximum dimension of result file must be 15,000 pixels "
                                  "or less.",
                              "Done.\n1 of 2 files could not be converted:\n" + shown +
                                  ": the result would be larger than 15,000 pixels"}));
    }
}

void BatchEngineTest::joinsAFolderTypedWithoutSeparator()
{
    Engine engine;
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.choices.outputFolder = engine.out(); // no trailing separator
    engine.run();
    QCOMPARE(engine.converter.starts[0].output(), QDir(engine.out()).filePath("a.bmp"));
    QVERIFY(QFile::exists(QDir(engine.out()).filePath("a.bmp")));
    QVERIFY(!QFile::exists(engine.out() + QStringLiteral("a.bmp")));
    QCOMPARE(engine.host.notices, QStringList{"Done."});
}

void BatchEngineTest::aStopEndsTheConverterAndRemovesItsFolder()
{
    Engine engine;
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
    engine.converter.usual.passes = 100;
    QString deployed;
    // What closing the window does: the run is told to stop and its child is ended.
    engine.converter.onPass = [&](int, int pass) {
        if (pass == 3) {
            deployed = engine.converter.starts[0].program;
            engine.host.stop = true;
            engine.runnerInUse->terminate();
        }
    };
    engine.run();

    QCOMPARE(engine.converter.terminated, 1);
    QCOMPARE(engine.converter.starts.size(), 1);
    QVERIFY(QFile::exists(deployed) == false);
    QVERIFY(engine.tempEntries().isEmpty());
    QVERIFY(engine.host.notices.isEmpty()); // nothing more is asked
    QCOMPARE(engine.results[0].status, Status::NotReached);
    QCOMPARE(engine.results[1].status, Status::NotReached);
    QVERIFY(QDir(engine.out()).isEmpty());
    QCOMPARE(engine.host.busyChanges.last(), false);
    QCOMPARE(engine.progress.text, QStringLiteral("Progress Bar"));
}

void BatchEngineTest::aConverterThatCannotStartIsReported()
{
    Engine engine;
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.converter.usual.starts = false;
    engine.converter.usual.startError = QStringLiteral("execve: Permission denied");
    engine.run();
    QCOMPARE(engine.host.notices,
             QStringList{"Done.\n1 of 1 files could not be converted:\na.bmp: the converter "
                         "could not be started: execve: Permission denied"});
}

// The real converter, run from a temporary folder mounted noexec.
void BatchEngineTest::noexecTemporaryFolderFallsBack()
{
    Engine engine;
    const QString target = engine.temp();
    if (::mount("trovaline-noexec", target.toLocal8Bit().constData(), "tmpfs",
                MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m,mode=0700") != 0) {
        QSKIP(qPrintable(QStringLiteral("cannot mount a noexec tmpfs here (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{target.toLocal8Bit()};
    QVERIFY(!allowsRunningPrograms(target));
    QVERIFY(allowsRunningPrograms(engine.out()));

    engine.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("a.jpg"));
    {
        // Nowhere else to go: every file fails, with the system's reason.
        ConverterDeployment deployment;
        deployment.setFallbackFolders({});
        engine.run({}, deployment);
        QCOMPARE(engine.host.notices.size(), 1);
        QVERIFY2(engine.host.notices[0].startsWith(
                     "Done.\n1 of 1 files could not be converted:\na.jpg: the converter could "
                     "not be started: "),
                 qPrintable(engine.host.notices[0]));
        QVERIFY(engine.host.notices[0].size() > 110);
    }
    engine.host.notices.clear();
    const QString fallback = engine.root.filePath(QStringLiteral("cache/Trovaline"));
    ConverterDeployment deployment;
    deployment.setFallbackFolders({fallback});
    engine.run({}, deployment);
    QCOMPARE(engine.host.notices, QStringList{"Done."});
    QCOMPARE(QImage(QDir(engine.out()).filePath("a.jpg")).size(), QSize(256, 256));
    // The private folder there is gone again.
    QVERIFY(QDir(fallback).isEmpty());
}

void BatchEngineTest::aFailedConversionKeepsTheEarlierOutput_data()
{
    QTest::addColumn<ChildScript>("script");
    QTest::addColumn<QString>("reason");
    ChildScript refused;
    refused.exitCode = 1;
    refused.errorLine = QStringLiteral("cannot resize: the scale must be above 0 % (it is -50 %)");
    refused.writesOutput = false;
    QTest::newRow("refused") << refused << refused.errorLine;
    ChildScript crashed;
    crashed.crashes = true;
    QTest::newRow("crashed") << crashed << "the converter stopped unexpectedly";
    // Success claimed, but the earlier file is all there is: not converted.
    ChildScript silent;
    silent.writesOutput = false;
    QTest::newRow("exit 0, nothing written") << silent << "the converter wrote no output file";
    ChildScript unstarted;
    unstarted.starts = false;
    QTest::newRow("not started") << unstarted
                                 << "the converter could not be started: execve: Permission denied";
}

// The earlier output stays until the converter puts a finished picture in its place.
void BatchEngineTest::aFailedConversionKeepsTheEarlierOutput()
{
    QFETCH(ChildScript, script);
    QFETCH(QString, reason);

    Engine engine;
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
    const QString c = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("c.bmp"));
    engine.putOutput(QStringLiteral("a.bmp"), "earlier a");
    engine.putOutput(QStringLiteral("b.bmp"), "earlier b");
    engine.putOutput(QStringLiteral("other.bmp"), "not listed");
    engine.converter.scripts = {script, script}; // c converts
    engine.run();

    QCOMPARE(engine.outputFolder(), (QMap<QString, QByteArray>{{"a.bmp", "earlier a"},
                                                               {"b.bmp", "earlier b"},
                                                               {"c.bmp", c.toUtf8()},
                                                               {"other.bmp", "not listed"}}));
    QCOMPARE(engine.host.notices,
             QStringList{QStringLiteral("Done.\n2 of 3 files could not be converted:\na.bmp: "
                                        "%1\nb.bmp: %1")
                             .arg(reason)});
    QCOMPARE(engine.results[0].status, Status::Failed);
    QCOMPARE(engine.results[1].status, Status::Failed);
    QCOMPARE(engine.results[2].status, Status::Converted);
}

// The converter cannot be written out: every file is named and no output is touched.
void BatchEngineTest::anUndeployableConverterKeepsEveryOutput()
{
    Engine engine;
    engine.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("a.jpg"));
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
    engine.putOutput(QStringLiteral("a.jpg"), "earlier a");
    engine.putOutput(QStringLiteral("b.bmp"), "earlier b");
    // A temporary "folder" that is a file, and no other folder to go to.
    const QString notAFolder = engine.root.filePath(QStringLiteral("temp-file"));
    {
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    qputenv("TEMP", notAFolder.toLocal8Bit());
    ConverterDeployment deployment;
    deployment.setFallbackFolders({});
    engine.run({}, deployment); // real processes
    qputenv("TEMP", engine.temp().toLocal8Bit());

    QVERIFY2(!engine.reports.isEmpty() && engine.reports[0].endsWith(QStringLiteral(" at 114")),
             qPrintable(engine.reports.join('\n')));
    QCOMPARE(engine.outputFolder(),
             (QMap<QString, QByteArray>{{"a.jpg", "earlier a"}, {"b.bmp", "earlier b"}}));
    QCOMPARE(engine.host.notices.size(), 1);
    const QStringList lines = engine.host.notices[0].split('\n');
    QVERIFY2(lines.size() >= 4, qPrintable(engine.host.notices[0]));
    QCOMPARE(lines.mid(0, 2), (QStringList{"Done.", "2 of 2 files could not be converted:"}));
    // The cause itself, not the runner's "No program defined".
    QVERIFY2(lines[2].startsWith("a.jpg: the converter could not be put in place: ") &&
                 !lines[2].contains("No program defined"),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith("b.bmp: the converter could not be put in place: "),
             qPrintable(lines[3]));
    QCOMPARE(engine.results[0].status, Status::Failed);
    QCOMPARE(engine.results[1].status, Status::Failed);
}

void BatchEngineTest::sameNamedOutputsAreFoundHoweverTheFolderIsSpelled_data()
{
    QTest::addColumn<QString>("folder"); // below the test's root
    QTest::newRow("plain") << "out/";
    QTest::newRow("through ..") << "in/../out/";
    QTest::newRow("through a link") << "link/";
    QTest::newRow("through a link, no separator") << "link";
}

// Two listed files of one name: the first one's output is kept, however the folder is spelled.
void BatchEngineTest::sameNamedOutputsAreFoundHoweverTheFolderIsSpelled()
{
    QFETCH(QString, folder);

    Engine engine;
    QVERIFY(QFile::link(engine.out(), engine.root.filePath(QStringLiteral("link"))));
    const QString first = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("a.bmp"),
               engine.root.filePath(QStringLiteral("in2")));
    engine.putOutput(QStringLiteral("a.bmp"), "earlier");
    engine.choices.outputFolder = engine.root.filePath(folder);
    engine.run();

    QCOMPARE(engine.startedInputs(), QStringList{first});
    QCOMPARE(engine.outputFolder(), (QMap<QString, QByteArray>{{"a.bmp", first.toUtf8()}}));
    QCOMPARE(engine.results[1].status, Status::Failed);
    QCOMPARE(engine.host.notices,
             QStringList{"Done.\n1 of 2 files could not be converted:\na.bmp: an earlier listed "
                         "file of the same name was converted to it in this run, and is kept"});
}

// The window closes while the run pauses before its next file: nothing more of that file is
// done, not even reading it, and nothing is shown.
void BatchEngineTest::aCloseInThePauseBeforeAFileEndsTheRunThere()
{
    Engine engine;
    const QString a = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    // Not a picture: reading its header would be reported.
    engine.add(QStringLiteral("hostile_text_renamed.jpg"), QStringLiteral("b.jpg"));
    engine.putOutput(QStringLiteral("b.jpg"), "earlier b");
    engine.progress.onText = [&](const QString &text) {
        // Delivered by the pause that follows.
        if (text == QLatin1String("Processing: b.jpg"))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { engine.host.stop = true; },
                Qt::QueuedConnection);
    };
    engine.run();

    QCOMPARE(engine.startedInputs(), QStringList{a});
    QVERIFY2(engine.reports.isEmpty(), qPrintable(engine.reports.join('\n')));
    QVERIFY(engine.host.notices.isEmpty());
    QCOMPARE(engine.results[1].status, Status::NotReached);
    QCOMPARE(engine.outputFolder(),
             (QMap<QString, QByteArray>{{"a.bmp", a.toUtf8()}, {"b.jpg", "earlier b"}}));
    QVERIFY(engine.tempEntries().isEmpty());
}

QTEST_MAIN(BatchEngineTest)
#include "batch_engine_test.moc"
