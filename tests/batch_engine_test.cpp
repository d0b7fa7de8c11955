/*
 * Drives BatchRun from start to end against a fake host and, in most tests, a scripted fake
 * converter. Each test checks which files are started, what ends up in the output and temporary
 * folders, the progress values and texts, and the notices shown. Engine builds a fresh folder tree
 * for each test, points TEMP at its temp folder and wires the host, progress, pump and runner into
 * one run. Seen reduces a finished Engine to what a user could observe, so that runs with one
 * converter and with several converters at once can be compared. Two tests run real processes, and
 * one mounts a noexec tmpfs, skipping where mounting is refused.
 */
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QSet>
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
    // A detailed notice goes into notices like any other, so tests see one ordered list of boxes.
    // Only its details are kept apart.
    void detailedNotice(const QString &text, const QString &details) override
    {
        notices.append(text);
        noticeDetails.append(details);
    }
    void setBusy(bool busy) override { busyChanges.append(busy); }
    // Read afresh on each call, so a test that grows host.listed during a run changes the count
    // the progress share is divided by.
    int listedCount() override { return int(listed.size()); }
    // Lets a test take a file off the list during a run. The run then marks that file as removed
    // instead of converting it.
    bool stillListed(const QString &path) override { return listed.contains(path); }
    // The run polls this. Tests set it together with terminating the runner, which mimics closing
    // the window.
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
    // The QTemporaryDir member is already built when this body runs, so its path can take the
    // subfolders.
    Engine()
    {
        for (const char *folder : {"in", "in2", "out", "temp"})
            QDir(root.path()).mkpath(QLatin1String(folder));
        // The variable is set for the whole process, so every step of the run that reads TEMP,
        // temporaryFolder() among them, lands in this folder.
        qputenv("TEMP", temp().toLocal8Bit());
        // The trailing separator is the form the stored output folder has.
        // joinsAFolderTypedWithoutSeparator covers the form without it.
        choices.outputFolder = out() + QLatin1Char('/');
        // Half scale and fixed quality 85 are the fixture's starting choices. Tests that need
        // enlarging switch to Zoom2 themselves.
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
        // as renames the copy and folder puts it elsewhere: add("bmp_24bit.bmp", "a.bmp") lists
        // the in folder's a.bmp.
        const QString path =
            QDir(folder.isEmpty() ? in() : folder).filePath(as.isEmpty() ? name : as);
        // An existing path is listed as it is and not copied over. This lets a test list a picture
        // it placed itself, such as one already in the output folder. A failed copy aborts the
        // whole test program through qFatal.
        if (!QFile::exists(path) && !QFile::copy(dataFile(name), path))
            qFatal("cannot copy %s", qPrintable(name));
        listPath(path);
        return path;
    }
    void listPath(const QString &path)
    {
        // The run's inputs and the host's list start out the same. A test can then change
        // host.listed alone to mimic the user editing the list while the run goes on.
        choices.inputs.append(path);
        host.listed.append(path);
    }

    // The runner and the batch live only for this call. runnerInUse lets pass callbacks reach the
    // runner to terminate it, and it is cleared before the runner goes out of scope.
    void run(ChildRunner::ProcessFactory children, ConverterDeployment &deployment)
    {
        ChildRunner runner(pump, children);
        runnerInUse = &runner;
        // Each report becomes a "description at number" string for tests to compare. onReport runs
        // from inside the report call, before the run goes on.
        BatchRun batch(choices,
                       {host,
                        [this](const QString &description, const QString &, int line) {
                            reports.append(QStringLiteral("%1 at %2").arg(description).arg(line));
                            if (onReport)
                                onReport();
                        },
                        QStringLiteral("here "), progress, runner, deployment, pump, atOnce});
        batch.run();
        runnerInUse = nullptr;
        // The results are copied out while batch still exists; it is destroyed when the call ends.
        results = batch.results();
    }
    void run()
    {
        ConverterDeployment deployment;
        // Uses the scripted converter's factory, so no real program is started.
        run(converter.factory(), deployment);
    }

    // Lists inputs in the order the converter was started. With several converters at once this
    // order need not be the finishing order.
    QStringList startedInputs() const
    {
        QStringList inputs;
        for (const FakeConverter::Start &start : converter.starts)
            inputs.append(start.input());
        return inputs;
    }
    QStringList tempEntries() const
    {
        // Hidden entries count too, so any dot-file left behind in the temporary folder fails the
        // emptiness checks.
        return QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Every file in the output folder, hidden ones too, with its bytes.
    QMap<QString, QByteArray> outputFolder() const
    {
        QMap<QString, QByteArray> files;
        // Hidden and system files are included, so nothing the run leaves in the output folder
        // escapes the comparisons.
        for (const QString &name : QDir(out()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            files.insert(name, contentOf(QDir(out()).filePath(name)));
        return files;
    }
    // A file of an earlier run in the output folder.
    void putOutput(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(out()).filePath(name));
        // A short write counts as a failure too, and it aborts the test program.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }

    // Declared first, so it is built before the other members and destroyed after them, while they
    // may still hold paths below it.
    QTemporaryDir root;
    BatchChoices choices;
    FakeHost host;
    FakeConverter converter;
    RecordingProgress progress;
    ScriptedPump pump;
    QStringList reports;
    QList<ItemResult> results;
    // Set only while run() is inside BatchRun::run(), and null outside it.
    ChildRunner *runnerInUse = nullptr;
    int atOnce = 1;                 // converters at once
    std::function<void()> onReport; // while the report's box is up
};

// Everything a user can see of a run, with the test's own folder written as ROOT.
struct Seen
{
    QStringList results; // status and reason, in list order
    QStringList boxes;   // reports and notices in the order shown, the closing box's details
    QList<int> values;
    QStringList texts; // a text set again to what it shows changes nothing
    QStringList starts;
    QMap<QString, QByteArray> outputs;
    QStringList temp;

    explicit Seen(const Engine &engine)
    {
        const QString root = engine.root.path();
        // Writes the test's temporary root as ROOT, so two Engines with different roots can
        // compare equal.
        const auto plain = [&](QString text) { return text.replace(root, QStringLiteral("ROOT")); };
        for (const ItemResult &result : engine.results)
            results.append(QStringLiteral("%1 %2").arg(int(result.status)).arg(result.reason));
        // Reports come first, then notices, then details. The order inside each group is kept,
        // which is what the comparison of runs with one and several converters relies on.
        boxes = engine.reports + engine.host.notices + engine.host.noticeDetails;
        values = engine.progress.values;
        // For example, the texts A, A, B are kept as A, B.
        for (const QString &text : engine.progress.texts) {
            if (texts.isEmpty() || texts.last() != text)
                texts.append(text);
        }
        for (const QString &input : engine.startedInputs())
            starts.append(plain(input));
        const QMap<QString, QByteArray> files = engine.outputFolder();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            outputs.insert(it.key(), plain(QString::fromUtf8(it.value())).toUtf8());
        temp = engine.tempEntries();
    }
    // The defaulted equality compares all seven fields member by member, the output bytes among
    // them.
    bool operator==(const Seen &) const = default;
    QString dump() const
    {
        QStringList lines{"results: " + results.join(" | "),
                          "boxes: " + boxes.join(" | "),
                          "texts: " + texts.join(" | "),
                          "starts: " + starts.join(" | "),
                          "outputs: " + QStringList(outputs.keys()).join(" | "),
                          "temp: " + temp.join(" | ")};
        QStringList numbers;
        for (int value : values)
            numbers.append(QString::number(value));
        lines.append("values: " + numbers.join(' '));
        return lines.join('\n');
    }
};

// Lists the files of one run and scripts what its converters do.
using Setup = std::function<void(Engine &)>;

using Status = ItemResult::Status;

} // namespace

// Lets these types travel in QVariant, which QTest data columns use. Setup is such a column.
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(Setup)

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
    void severalAtOnceShowWhatOneAtATimeShows_data();
    void severalAtOnceShowWhatOneAtATimeShows();
    void anErrorBoxHoldsBackNewStartsWhileRunsGoOn();
    void aStopEndsEveryRunningConverter();
};

void BatchEngineTest::convertsEachListedFileOnce()
{
    Engine engine;
    const QString a = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    // The same name from another folder, the same file again, and a file removed meanwhile.
    const QString otherA = engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("a.bmp"),
                                      engine.root.filePath(QStringLiteral("in2")));
    // The first a.bmp again, spelled through "..", so only a normalised path shows that it is a
    // repeat.
    engine.listPath(engine.in() + QStringLiteral("/../in/a.bmp"));
    const QString removed = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("r.bmp"));
    const QString c = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("c.bmp"));
    // An output from before the run is replaced, as ever.
    QFile old(QDir(engine.out()).filePath(QStringLiteral("c.bmp")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Runs on every pass of a converter. During the first start, r.bmp is dropped from the host's
    // list before its own turn; removeOne does nothing on later passes.
    engine.converter.onPass = [&](int start, int) {
        if (start == 0)
            engine.host.listed.removeOne(removed);
    };
    engine.run();

    // Only a and c start. The a.bmp from in2 fails on the name clash, and the repeat and the
    // removed file never reach the converter.
    QCOMPARE(engine.startedInputs(), (QStringList{a, c}));
    // The fake converter writes the input's path into the output.
    QCOMPARE(contentOf(QDir(engine.out()).filePath("a.bmp")), a.toUtf8());
    QCOMPARE(contentOf(QDir(engine.out()).filePath("c.bmp")), c.toUtf8());
    QList<Status> statuses;
    for (const ItemResult &result : engine.results)
        statuses.append(result.status);
    // One status for each listed entry, in list order: a, the a.bmp from in2, the ".." spelling of
    // a, r, c.
    QCOMPARE(statuses, (QList<Status>{Status::Converted, Status::Failed, Status::Repeated,
                                      Status::Removed, Status::Converted}));
    // Only the failure is named in the closing notice, while the total counts all five entries.
    // Repeated and Removed entries are not listed as unconverted.
    QCOMPARE(engine.host.notices,
             QStringList{"Done.\n1 of 5 files could not be converted:\na.bmp: an earlier listed "
                         "file of the same name was converted to it in this run, and is kept"});
    // The window is made busy at the start and released at the end.
    QCOMPARE(engine.host.busyChanges.first(), true);
    QCOMPARE(engine.host.busyChanges.last(), false);
    QVERIFY(engine.reports.isEmpty());
    QVERIFY(engine.tempEntries().isEmpty());
    // otherA is named only to make the setup readable.
    Q_UNUSED(otherA);
}

void BatchEngineTest::progressRoundsAndReadsTheCountAfresh_data()
{
    QTest::addColumn<bool>("growsDuringTheFirst");
    QTest::addColumn<QList<int>>("values");
    // Three items give 1/3, 2/3 and 3/3, rounded to 33, 67 and 100. The final 0 is the bar reset
    // after the run.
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
    // The size check keeps the append from repeating on later passes of the first start.
    engine.converter.onPass = [&](int start, int) {
        if (growsDuringTheFirst && start == 0 && engine.host.listed.size() == 3)
            engine.host.listed.append(QStringLiteral("/elsewhere/late.jpg"));
    };
    engine.run();
    QCOMPARE(engine.progress.values, values);
    // The bar ends on its resting caption.
    QCOMPARE(engine.progress.texts.last(), QStringLiteral("Progress Bar"));
    QCOMPARE(engine.converter.starts.size(), 3);
    // The late entry causes no failure notice.
    QCOMPARE(engine.host.notices, QStringList{"Done."});
}

void BatchEngineTest::sizeLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("name");
    // Under Zoom2 with a limit of 15,000, a side of 7500 doubles to exactly 15000 and passes,
    // while 7501 gives 15002 and fails. Width and height are checked alike.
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

    // A picture that is too large is never started, but the file after it is.
    QCOMPARE(engine.converter.starts.size(), passes ? 2 : 1);
    QCOMPARE(engine.results[0].status, passes ? Status::Converted : Status::TooLarge);
    if (!passes) {
        // The notices show a newline in a name as the two characters \n.
        const QString shown = QString(name).replace('\n', QStringLiteral("\\n"));
        // Two boxes: the step's own message, which uses CRLF, then the closing summary that names
        // the file and its reason.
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
    // The output is joined with a separator: the file lands in out as a.bmp, not as a sibling
    // "outa.bmp" that plain concatenation would make.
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
    // Enough passes that the stop lands in the middle of a conversion.
    engine.converter.usual.passes = 100;
    QString deployed;
    // What closing the window does: the run is told to stop and its child is ended.
    engine.converter.onPass = [&](int, int pass) {
        // On the third pass of the first file, the deployed program's path is captured before the
        // stop is requested and the runner is terminated.
        if (pass == 3) {
            deployed = engine.converter.starts[0].program;
            engine.host.stop = true;
            engine.runnerInUse->terminate();
        }
    };
    engine.run();

    // Exactly one child is terminated, and b never starts.
    QCOMPARE(engine.converter.terminated, 1);
    QCOMPARE(engine.converter.starts.size(), 1);
    // The converter written out for the run is deleted again.
    QVERIFY(QFile::exists(deployed) == false);
    QVERIFY(engine.tempEntries().isEmpty());
    QVERIFY(engine.host.notices.isEmpty()); // nothing more is asked
    // Even a, which was running, counts as not reached, and no output is written for it.
    QCOMPARE(engine.results[0].status, Status::NotReached);
    QCOMPARE(engine.results[1].status, Status::NotReached);
    QVERIFY(QDir(engine.out()).isEmpty());
    QCOMPARE(engine.host.busyChanges.last(), false);
    // The bar is back on its resting caption.
    QCOMPARE(engine.progress.text, QStringLiteral("Progress Bar"));
}

void BatchEngineTest::aConverterThatCannotStartIsReported()
{
    Engine engine;
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    // The scripted child fails to start with this error, which the notice quotes after its fixed
    // prefix.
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
    // Mounting needs the right to mount. Without it the test is skipped, with the system's reason.
    if (::mount("trovaline-noexec", target.toLocal8Bit().constData(), "tmpfs",
                MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m,mode=0700") != 0) {
        QSKIP(qPrintable(QStringLiteral("cannot mount a noexec tmpfs here (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    // Unmounts on every way out of the test, failed QVERIFYs included, since those return early.
    // MNT_DETACH lets the mount go even while something is still open in it.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{target.toLocal8Bit()};
    // Checks allowsRunningPrograms itself before relying on it: the tmpfs refuses programs, the
    // output folder does not.
    QVERIFY(!allowsRunningPrograms(target));
    QVERIFY(allowsRunningPrograms(engine.out()));

    engine.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("a.jpg"));
    {
        // Nowhere else to go: every file fails, with the system's reason.
        ConverterDeployment deployment;
        // With an empty fallback list the converter can only be placed in the noexec folder, so
        // starting it fails.
        deployment.setFallbackFolders({});
        // An empty factory: the runner starts real processes, as in
        // anUndeployableConverterKeepsEveryOutput.
        engine.run({}, deployment);
        QCOMPARE(engine.host.notices.size(), 1);
        QVERIFY2(engine.host.notices[0].startsWith(
                     "Done.\n1 of 1 files could not be converted:\na.jpg: the converter could "
                     "not be started: "),
                 qPrintable(engine.host.notices[0]));
        // Well beyond the fixed prefix, so some reason from the system follows it.
        QVERIFY(engine.host.notices[0].size() > 110);
    }
    engine.host.notices.clear();
    // The second run gets a fallback folder below the test root instead of the user's own cache
    // folder.
    const QString fallback = engine.root.filePath(QStringLiteral("cache/Trovaline"));
    ConverterDeployment deployment;
    deployment.setFallbackFolders({fallback});
    engine.run({}, deployment);
    QCOMPARE(engine.host.notices, QStringList{"Done."});
    // The real converter ran, and the fixture's Half scale gives 256 × 256.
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
    // A refusal's error line is the reason the notice quotes.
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
    // The scripts are taken one per start, a then b, so c runs with the usual script.
    engine.converter.scripts = {script, script}; // c converts
    engine.run();

    // Failed files keep their earlier bytes, c holds the fake's record of its input path, and an
    // unlisted file is untouched.
    QCOMPARE(engine.outputFolder(), (QMap<QString, QByteArray>{{"a.bmp", "earlier a"},
                                                               {"b.bmp", "earlier b"},
                                                               {"c.bmp", c.toUtf8()},
                                                               {"other.bmp", "not listed"}}));
    // One reason line for each failed file, in list order; both lines take the same reason.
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
    // TEMP is switched for this run only and put back right after it.
    qputenv("TEMP", notAFolder.toLocal8Bit());
    ConverterDeployment deployment;
    deployment.setFallbackFolders({});
    engine.run({}, deployment); // real processes
    qputenv("TEMP", engine.temp().toLocal8Bit());

    // At least one report is shown, and the first must end with the expected number. If not, all
    // reports are printed.
    QVERIFY2(!engine.reports.isEmpty() && engine.reports[0].endsWith(QStringLiteral(" at 114")),
             qPrintable(engine.reports.join('\n')));
    QCOMPARE(engine.outputFolder(),
             (QMap<QString, QByteArray>{{"a.jpg", "earlier a"}, {"b.bmp", "earlier b"}}));
    QCOMPARE(engine.host.notices.size(), 1);
    const QStringList lines = engine.host.notices[0].split('\n');
    QVERIFY2(lines.size() >= 4, qPrintable(engine.host.notices[0]));
    // The two header lines of the summary come before one line for each file.
    QCOMPARE(lines.mid(0, 2), (QStringList{"Done.", "2 of 2 files could not be converted:"}));
    // The cause itself, not the runner's "No program defined".
    QVERIFY2(lines[2].startsWith("a.jpg: the converter could not be put in place: ") &&
                 !lines[2].contains("No program defined"),
             qPrintable(lines[2]));
    // The second file carries the same deployment reason, since nothing could be started for it
    // either.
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
    // Without a trailing separator the link must still be joined as a folder and resolved.
    QTest::newRow("through a link, no separator") << "link";
}

// Two listed files of one name: the first one's output is kept, however the folder is spelled.
void BatchEngineTest::sameNamedOutputsAreFoundHoweverTheFolderIsSpelled()
{
    QFETCH(QString, folder);

    Engine engine;
    // A symbolic link to the output folder. Only resolving the link shows that both spellings are
    // one folder.
    QVERIFY(QFile::link(engine.out(), engine.root.filePath(QStringLiteral("link"))));
    const QString first = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("a.bmp"),
               engine.root.filePath(QStringLiteral("in2")));
    engine.putOutput(QStringLiteral("a.bmp"), "earlier");
    engine.choices.outputFolder = engine.root.filePath(folder);
    engine.run();

    // The second a.bmp never starts: the first one's output is found under any spelling and kept.
    QCOMPARE(engine.startedInputs(), QStringList{first});
    QCOMPARE(engine.outputFolder(), (QMap<QString, QByteArray>{{"a.bmp", first.toUtf8()}}));
    // The second a.bmp fails, with the clash as its reason.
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
    // Setting stop directly would act inside the text call. Queuing it through the event loop
    // makes it take effect only when the run next handles events.
    engine.progress.onText = [&](const QString &text) {
        // Delivered by the pause that follows.
        if (text == QLatin1String("Processing: b.jpg"))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { engine.host.stop = true; },
                Qt::QueuedConnection);
    };
    engine.run();

    // Only a started. b's header was never read, or a report would have been made.
    QCOMPARE(engine.startedInputs(), QStringList{a});
    QVERIFY2(engine.reports.isEmpty(), qPrintable(engine.reports.join('\n')));
    QVERIFY(engine.host.notices.isEmpty());
    // b is not reached, and its earlier output stays as it was.
    QCOMPARE(engine.results[1].status, Status::NotReached);
    QCOMPARE(engine.outputFolder(),
             (QMap<QString, QByteArray>{{"a.bmp", a.toUtf8()}, {"b.jpg", "earlier b"}}));
    QVERIFY(engine.tempEntries().isEmpty());
}

void BatchEngineTest::severalAtOnceShowWhatOneAtATimeShows_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("shuffled"); // the runs end in another order than they start

    ChildScript refused;
    refused.exitCode = 1;
    refused.writesOutput = false;
    refused.errorLine = QStringLiteral("cannot read: refused");

    QTest::newRow("runs of different lengths, some failing") << Setup([=](Engine &engine) {
        // The pass counts make later files finish before earlier ones; p1, with 1 pass, ends
        // before p0, with 5.
        const int passes[] = {5, 1, 3, 1, 4, 2, 1, 3};
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("p%1.bmp").arg(i);
            engine.add(QStringLiteral("bmp_24bit.bmp"), name);
            // p2 and p5 are refused, so their failures must show in list order whichever run ends
            // first.
            ChildScript script = (i == 2 || i == 5) ? refused : ChildScript{};
            script.passes = passes[i];
            engine.converter.byName.insert(name, script);
        }
        engine.putOutput(QStringLiteral("p5.bmp"), "earlier p5"); // kept: p5 fails
    }) << true;

    // The earlier file of a name still converts when the later one comes up: its result decides.
    for (const bool earlierFails : {false, true}) {
        QTest::addRow("same name, the earlier %s", earlierFails ? "fails" : "converts")
            << Setup([=](Engine &engine) {
                   engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
                   engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
                   engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("a.bmp"),
                              engine.root.filePath(QStringLiteral("in2")));
                   engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("c.bmp"));
                   engine.putOutput(QStringLiteral("a.bmp"), "earlier");
                   // The first a.bmp takes 6 passes while the others take 2, so the second a.bmp
                   // comes up while the first is still running.
                   ChildScript first = earlierFails ? refused : ChildScript{};
                   first.passes = 6;
                   // The first a.bmp, then the second: only one script per name is needed.
                   engine.converter.scripts = {first};
                   engine.converter.usual.passes = 2;
               })
            << true;
    }

    QTest::newRow("a listed picture as output, a file listed twice, one taken off")
        << Setup([](Engine &engine) {
               const QString a =
                   engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
               engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
               // A picture in the output folder itself, listed: never written over.
               engine.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("c.bmp"), engine.out());
               // The first a.bmp again, spelled through "..".
               engine.listPath(engine.in() + QStringLiteral("/../in/a.bmp"));
               engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("d.bmp"));
               const QString gone =
                   engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("e.bmp"));
               engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("f.bmp"));
               // Three passes each keep several runs going at once when atOnce is above 1.
               engine.converter.usual.passes = 3;
               // Taken off as b.bmp begins, before its own turn comes either way.
               engine.progress.onText = [&engine, gone](const QString &text) {
                   if (text == QLatin1String("Processing: b.bmp"))
                       engine.host.listed.removeOne(gone);
               };
               Q_UNUSED(a);
           })
        << false;

    QTest::newRow("reports and notices of the steps, in list order") << Setup([](Engine &engine) {
        engine.choices.scale = ScaleChoice::Zoom2;
        engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
        engine.add(QStringLiteral("hostile_text_renamed.jpg"), QStringLiteral("b.jpg"));
        // 7501 wide under Zoom2 fails the size limit and adds a step notice among the reports.
        QImage wide(7501, 4, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        const QString path = QDir(engine.in()).filePath(QStringLiteral("wide.png"));
        wide.save(path);
        engine.listPath(path);
        engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("d.bmp"));
        engine.add(QStringLiteral("hostile_text_renamed.jpg"), QStringLiteral("e.jpg"));
        ChildScript longRun;
        longRun.passes = 7;
        // a.bmp runs seven passes. With several at once the later files end first, yet reports and
        // notices must still appear in list order.
        engine.converter.byName.insert(QStringLiteral("a.bmp"), longRun);
        engine.converter.usual.passes = 2;
    }) << true;
}

// The same list both ways, one converter at a time and several, with runs that end in a
// scripted order: whatever the user sees is the same.
void BatchEngineTest::severalAtOnceShowWhatOneAtATimeShows()
{
    QFETCH(Setup, setup);
    QFETCH(bool, shuffled);

    // The reference run, with one converter at a time.
    Engine one;
    setup(one);
    one.run();
    const Seen alone(one);
    // Confirms that the reference really ran one converter at a time.
    QCOMPARE(one.converter.mostAtOnce, 1);

    for (const int atOnce : {2, 3, 8}) {
        Engine several;
        several.atOnce = atOnce;
        // setup runs again on a fresh Engine, so every comparison starts from identical folders.
        setup(several);
        // The converter is written out once and stays until the last run has ended.
        QSet<QString> programs;
        bool inPlace = true;
        // Every pass records the program path and whether the program still exists.
        several.converter.onPass = [&](int start, int) {
            programs.insert(several.converter.starts[start].program);
            inPlace = inPlace && QFile::exists(several.converter.starts[start].program);
        };
        several.run();
        // One program path across all starts means the converter was written out once.
        QCOMPARE(programs.size(), 1);
        QVERIFY(inPlace);
        const Seen together(several);
        // On a mismatch the message prints both views for comparison.
        QVERIFY2(together == alone, qPrintable(QStringLiteral("one at a time:\n%1\n%2 at once:\n%3")
                                                   .arg(alone.dump())
                                                   .arg(atOnce)
                                                   .arg(together.dump())));
        // The runs really overlapped, and never more of them than atOnce.
        QVERIFY(several.converter.mostAtOnce > 1);
        QVERIFY(several.converter.mostAtOnce <= atOnce);
        // ends holds start indexes in the order the runs ended. Sorting gives the start order.
        QList<int> inOrder = several.converter.ends;
        std::sort(inOrder.begin(), inOrder.end());
        // For shuffled setups the order must differ, or reordering would go untested.
        if (shuffled)
            QVERIFY2(several.converter.ends != inOrder, "the runs ended in start order");
    }
}

// A box of a step is up: the converters that run go on and end, but no new one starts.
void BatchEngineTest::anErrorBoxHoldsBackNewStartsWhileRunsGoOn()
{
    Engine engine;
    engine.atOnce = 3;
    const QString a = engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    engine.add(QStringLiteral("hostile_text_renamed.jpg"), QStringLiteral("b.jpg"));
    engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("c.bmp"));
    engine.converter.usual.passes = 5;
    int startsAtTheBox = -1;
    int startsAfter = -1;
    int runningAfter = -1;
    // Runs while the report for b's unreadable header is up. Time is pushed on five passes by hand
    // to see what starts meanwhile.
    engine.onReport = [&] {
        startsAtTheBox = int(engine.converter.starts.size());
        for (int pass = 0; pass < 5; ++pass)
            engine.converter.passTime();
        startsAfter = int(engine.converter.starts.size());
        runningAfter = engine.converter.runningNow();
    };
    engine.run();

    // b.jpg is not a picture, which gives exactly one report.
    QCOMPARE(engine.reports, QStringList{"Invalid picture at 164"});
    // When the box came up only a had started, and nothing after it.
    QCOMPARE(startsAtTheBox, 1);
    // Five passes later there is still no new start, though a converter slot is free.
    QCOMPARE(startsAfter, 1);
    QCOMPARE(runningAfter, 0); // a.bmp went on to its end meanwhile
    QCOMPARE(engine.converter.ends.first(), 0);
    QCOMPARE(engine.results[0].status, Status::Converted);
    QCOMPARE(contentOf(QDir(engine.out()).filePath("a.bmp")), a.toUtf8());
    // Once the box closes the remaining starts follow, three in all.
    QCOMPARE(engine.converter.starts.size(), 3);
}

// Closing the window with several converters running ends every one of them.
void BatchEngineTest::aStopEndsEveryRunningConverter()
{
    Engine engine;
    // Three at once, so three of the five files are running when the stop comes.
    engine.atOnce = 3;
    for (int i = 0; i < 5; ++i)
        engine.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("p%1.bmp").arg(i));
    engine.putOutput(QStringLiteral("p1.bmp"), "earlier p1");
    engine.converter.usual.passes = 100;
    // The stop comes on the third pass of the third start, while all three converters run.
    engine.converter.onPass = [&](int start, int pass) {
        if (start == 2 && pass == 3) {
            engine.host.stop = true;
            engine.runnerInUse->terminate();
        }
    };
    engine.run();

    // p3 and p4 never start.
    QCOMPARE(engine.converter.starts.size(), 3);
    // Every running converter is ended, and none is left running.
    QCOMPARE(engine.converter.terminated, 3);
    QCOMPARE(engine.converter.runningNow(), 0);
    QVERIFY(engine.host.notices.isEmpty());
    QVERIFY(engine.tempEntries().isEmpty());
    for (const ItemResult &result : std::as_const(engine.results))
        QCOMPARE(result.status, Status::NotReached);
    // Only the earlier p1 remains, since none of the three running converters wrote output.
    QCOMPARE(engine.outputFolder(), (QMap<QString, QByteArray>{{"p1.bmp", "earlier p1"}}));
    QCOMPARE(engine.host.busyChanges.last(), false);
    QCOMPARE(engine.progress.text, QStringLiteral("Progress Bar"));
}

// Supplies main() with an application object and its event loop, which the queued stop in
// aCloseInThePauseBeforeAFileEndsTheRunThere needs.
QTEST_MAIN(BatchEngineTest)
#include "batch_engine_test.moc"
