/*
 * Checks the window's batch conversion end to end, from the convert click to the boxes it shows,
 * the files it writes and what it leaves in the temporary folder. Each test builds a Bench holding
 * the window over fresh folders, lists pictures copied from the test data, sets options and text
 * boxes by their control names, calls PushButton2_Click, and then inspects FakeDialogs, the output
 * folder and the command line the window last built. Unscripted benches keep the environment's
 * default child processes, so outputs are real pictures whose sizes the tests read back. Scripted
 * benches swap in FakeConverter, which records each start. The ScriptedPump lets a test act in the
 * middle of a run.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "fake_child_process.h"
#include "fake_dialogs.h"
#include "files/path_routines.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/text_progress_bar.h"
#include "scripted_pump.h"
#include "settings/settings_store.h"
#include "test_files.h"

namespace {

// A window over fresh input, output and temporary folders; TEMP points at the last.
struct Bench
{
    // scripted: the converter's runs are scripted, without processes or real time.
    explicit Bench(bool scriptedRuns = false)
        : scripted(scriptedRuns)
    {
        // All three folders sit inside the one QTemporaryDir, so they are removed together with it
        // when the Bench is destroyed.
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
        QDir(root.path()).mkpath(QStringLiteral("temp"));
        // Members, the form included, are initialised before this body runs, so the window already
        // exists when TEMP is set; tests later look in temp() for anything a run left behind.
        qputenv("TEMP", temp().toLocal8Bit());
        // Every test starts with the output folder written with a trailing separator; tests that
        // need another folder, or none, overwrite Text1 before clicking.
        text(QStringLiteral("Text1"))->setText(out() + QLatin1Char('/'));
    }

    QString in() const { return root.filePath(QStringLiteral("in")); }
    QString out() const { return root.filePath(QStringLiteral("out")); }
    QString temp() const { return root.filePath(QStringLiteral("temp")); }

    // Looks a control up by object name anywhere under the form; qFatal stops the whole test
    // binary, so a renamed control fails at once instead of through a null pointer.
    template <typename T> T *control(const QString &name)
    {
        T *widget = form.findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    QRadioButton *option(const QString &name) { return control<QRadioButton>(name); }
    QLineEdit *text(const QString &name) { return control<QLineEdit>(name); }
    QTreeWidget *list() { return control<QTreeWidget>(QStringLiteral("ListView1")); }
    TextProgressBar *progress() { return control<TextProgressBar>(QStringLiteral("ProgressBar1")); }

    // Copies a test picture into the input folder and lists it.
    QString add(const QString &name, const QString &as = {})
    {
        // The copy is named after as when given, which lets one data file stand for several rows
        // such as p0.bmp to p3.bmp.
        const QString path = QDir(in()).filePath(as.isEmpty() ? name : as);
        // An existing copy is reused because QFile::copy fails when the destination exists; only a
        // failed copy of a new file is fatal.
        if (!QFile::exists(path) && !QFile::copy(dataFile(name), path))
            qFatal("cannot copy %s", qPrintable(name));
        // The row's only column holds the full input path, the same string add returns and tests
        // compare against.
        list()->addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
        return path;
    }

    QStringList outputs() const
    {
        // Only files, hidden ones included, sorted by name so expectations can be written as
        // sorted lists; folders in out are not counted.
        return QDir(out()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList tempEntries() const
    {
        // Folders are listed here too, so a work folder a run forgets to delete shows up as an
        // extra entry.
        return QDir(temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    Form1::Environment environment()
    {
        Form1::Environment environment = Form1::environmentWith(root.path(), QDir::tempPath());
        // Only scripted benches replace the child process factory; the others keep whatever
        // environmentWith set up.
        if (scripted)
            environment.childProcesses = converter.factory();
        // The pump is handed over in every mode, so onPump hooks work with real conversions too.
        environment.pump = &pump;
        return environment;
    }

    // Presses the left button on row from and moves over row to, as a drag to reorder does.
    void dragRow(int from, int to)
    {
        QWidget *viewport = list()->viewport();
        // Rows are located by their drawn rectangle, which holds real places only once the form is
        // shown.
        const auto centre = [&](int row) {
            return list()->visualItemRect(list()->topLevelItem(row)).center();
        };
        QMouseEvent press(QEvent::MouseButtonPress, centre(from),
                          viewport->mapToGlobal(centre(from)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        // A move reports no button of its own but the left button held in buttons, which is what
        // tells the view a drag is under way.
        QMouseEvent move(QEvent::MouseMove, centre(to), viewport->mapToGlobal(centre(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // The release names the left button as the changed one and leaves no buttons held.
        QMouseEvent release(QEvent::MouseButtonRelease, centre(to),
                            viewport->mapToGlobal(centre(to)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }

    // Declaration order is construction order: form comes last because its initialiser takes
    // dialogs and settings and calls environment(), which reads scripted, root, converter and
    // pump.
    const bool scripted;
    QTemporaryDir root;
    FakeDialogs dialogs;
    // The settings file lives inside root, so each bench starts without any saved settings and its
    // writes vanish with it.
    SettingsStore settings{root.filePath(QStringLiteral("settings.ini"))};
    FakeConverter converter;
    ScriptedPump pump;
    Form1 form{dialogs, settings, environment()};
};

// Builds the text an error report shows for description at the numbered step of the batch routine,
// through the same ApplicationErrorText, so expectations follow its format.
QString report(const QString &description, int line)
{
    return ApplicationErrorText(description, Form1::kBatchLocation, line);
}

} // namespace

// Slots run by QTest; each name states the behaviour the batch run must keep, and slots ending in
// _data feed rows to the slot of the same name.
class BatchRunTest : public QObject
{
    Q_OBJECT

private slots:
    void scaleComesFromTheOptions_data();
    void scaleComesFromTheOptions();
    void convertsEveryListedPicture_data();
    void convertsEveryListedPicture();
    void refusesWithoutFilesOrFolder_data();
    void refusesWithoutFilesOrFolder();
    void refusesResultsOver15000Pixels();
    void showsProgressAndIgnoresASecondClick();
    void itemsRemovedDuringARunAreNotMet();
    void reportsFailedConversions();
    void smartDetectTakesEachJpegsOwnQuality();
    void measuresEveryFormatItConverts();
    void neverTouchesAListedPicture();
    void closingTheWindowEndsTheRun_data();
    void closingTheWindowEndsTheRun();
    void choicesAreTakenOnceAtStart();
    void keepsTheFolderTextAsTyped();
    void anUnusableScaleKeepsTheEarlierOutputs_data();
    void anUnusableScaleKeepsTheEarlierOutputs();
    void manyFailuresAreListedInTheDetails();
    void aFolderAddedDuringARunKeepsRemovalsHeld();
};

void BatchRunTest::scaleComesFromTheOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("factor"); // Text2 or Text3, for the options that read one
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("failure"); // the report of the step, when it fails
    QTest::addColumn<int>("failedStep");

    const QString none;
    QTest::newRow("Zoom 2x") << "Option1" << none << 200 << none << 0;
    QTest::newRow("Zoom 3x") << "Option2" << none << 300 << none << 0;
    QTest::newRow("Zoom 4x") << "Option3" << none << 400 << none << 0;
    QTest::newRow("Zoom 10x") << "Option4"
                              << "10" << 1000 << none << 0;
    // 400 times is reported as an overflow at step 132, and the run then goes on with a scale of
    // 0.
    QTest::newRow("Zoom 400x overflows") << "Option4"
                                         << "400" << 0 << "Overflow" << 132;
    QTest::newRow("1/2") << "Option5" << none << 50 << none << 0;
    QTest::newRow("1/3") << "Option6" << none << 33 << none << 0;
    QTest::newRow("1/4") << "Option7" << none << 25 << none << 0;
    // Each pair is a divisor and the percent the converter is told: 100 / n rounded with halves to
    // even, so 1/8 gives 12, 1/40 gives 2 and 1/200 gives 0.
    const int reduce[][2] = {{1, 100}, {2, 50}, {3, 33}, {4, 25},  {5, 20}, {6, 17},
                             {7, 14},  {8, 12}, {9, 11}, {10, 10}, {40, 2}, {200, 0}};
    for (const auto &[n, percent] : reduce)
        QTest::addRow("1/%d", n) << "Option8" << QString::number(n) << percent << none << 0;
    // A divisor of 0 is reported at step 148, and the run goes on with a scale of 0, as in the
    // overflow row.
    QTest::newRow("1/0") << "Option8"
                         << "0" << 0 << "Division by zero" << 148;
}

void BatchRunTest::scaleComesFromTheOptions()
{
    QFETCH(QString, option);
    QFETCH(QString, factor);
    QFETCH(int, percent);
    QFETCH(QString, failure);
    QFETCH(int, failedStep);

    Bench bench;
    bench.add(QStringLiteral("bmp_32bit.bmp"));
    bench.option(option)->setChecked(true);
    // Only Option4 reads Text2; every other row writes to Text3, and rows without a factor just
    // empty it.
    bench.text(option == QLatin1String("Option4") ? "Text2" : "Text3")->setText(factor);
    bench.form.PushButton2_Click();

    // The spacing is part of what is checked: percent 33 must appear as " -resize 33% 33%  -q ",
    // with two spaces before -q.
    const QString resize = QStringLiteral(" -resize %1% %1%  -q ").arg(percent);
    QVERIFY2(bench.form.lastCommandLine().contains(resize),
             qPrintable(bench.form.lastCommandLine()));
    QStringList expected;
    // A failing step shows its report first, ahead of the closing box.
    if (!failure.isEmpty())
        expected << report(failure, failedStep);
    if (percent > 0) {
        expected << QStringLiteral("Done.");
        // The source is 16 x 12 here; at 33 % it is 5.28 by 3.96, rounded to 5 x 4, and at 2 %
        // both sides round to 0 and are raised to 1.
        const QSize size = QImageReader(QDir(bench.out()).filePath("bmp_32bit.bmp")).size();
        QCOMPARE(size, QSize(qMax(1, qRound(16 * percent / 100.0)),
                             qMax(1, qRound(12 * percent / 100.0))));
    } else {
        // The run goes on; the converter refuses a scale of 0 and the summary says so.
        expected << QStringLiteral("Done.\n1 of 1 files could not be converted:\nbmp_32bit.bmp: "
                                   "cannot resize bmp_32bit.bmp: the scale must be above 0 % (it "
                                   "is 0 %)");
        QVERIFY(bench.outputs().isEmpty());
    }
    QCOMPARE(bench.dialogs.texts().join("\n--\n"), expected.join("\n--\n"));
}

void BatchRunTest::convertsEveryListedPicture_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("fixedQuality");
    QTest::addColumn<QSize>("photoSize");
    QTest::addColumn<QSize>("bmpSize");
    // The photo is 512 pixels square and the BMP 150 x 103, so 1/2 gives 75 x 52, with 51.5
    // rounded up.
    QTest::newRow("zoom 2x, estimated quality")
        << "Option1" << false << QSize(1024, 1024) << QSize(300, 206);
    QTest::newRow("1/2, fixed quality") << "Option5" << true << QSize(256, 256) << QSize(75, 52);
}

void BatchRunTest::convertsEveryListedPicture()
{
    QFETCH(QString, option);
    QFETCH(bool, fixedQuality);
    QFETCH(QSize, photoSize);
    QFETCH(QSize, bmpSize);

    Bench bench;
    // A converter planted under the old shared name is never run.
    const QString planted = QDir(bench.temp()).filePath(QStringLiteral("nconvert.exe"));
    const QString marker = QDir(bench.temp()).filePath(QStringLiteral("planted-ran"));
    {
        QFile script(planted);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    }
    QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A name with spaces and double quotes tests how the command line is quoted, and the output
    // must keep the name unchanged.
    bench.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("my photo \"one\".jpg"));
    bench.add(QStringLiteral("bmp_24bit.bmp"));
    bench.option(option)->setChecked(true);
    // Option22 takes the quality from the slider, Option21 lets the window estimate it; the slider
    // is set in both rows, so only the fixed row may show 40.
    bench.option(fixedQuality ? "Option22" : "Option21")->setChecked(true);
    bench.control<QSlider>(QStringLiteral("Slider1"))->setValue(40);
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(bench.outputs(), (QStringList{"bmp_24bit.bmp", "my photo \"one\".jpg"}));
    QCOMPARE(QImageReader(QDir(bench.out()).filePath("my photo \"one\".jpg")).size(), photoSize);
    QCOMPARE(QImageReader(QDir(bench.out()).filePath("bmp_24bit.bmp")).size(), bmpSize);
    // The last item was a BMP: its quality is the estimate of its own header and length, or
    // the slider's value.
    QVERIFY2(bench.form.lastCommandLine().contains(fixedQuality ? "  -q 40 -o " : "  -q 100 -o "),
             qPrintable(bench.form.lastCommandLine()));

    // After a run the bar is back at 0 with its idle caption and the pointer is ordinary again.
    QCOMPARE(bench.progress()->value(), 0);
    QCOMPARE(bench.progress()->text(), QStringLiteral("Progress Bar"));
    QCOMPARE(bench.form.mousePointer(), Form1::MousePointer::Default);
    QVERIFY(!QFile::exists(marker));
    // Only the planted file is left, so the run made its own work folder and removed it.
    QCOMPARE(bench.tempEntries(), QStringList{"nconvert.exe"}); // our own folder is gone
}

void BatchRunTest::refusesWithoutFilesOrFolder_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty list") << false << ""
                                << "No files added.";
    QTest::newRow("missing folder") << true << "/nonexistent/out/"
                                    << "Folder does not exist. Please select another folder.";
    // An existing file is refused with the same message as a missing folder.
    QTest::newRow("a file, not a folder") << true << TROVALINE_TEST_DATA "/bmp_24bit.bmp"
                                          << "Folder does not exist. Please select another folder.";
}

void BatchRunTest::refusesWithoutFilesOrFolder()
{
    QFETCH(bool, withFile);
    QFETCH(QString, folder);
    QFETCH(QString, message);

    Bench bench;
    if (withFile)
        bench.add(QStringLiteral("bmp_24bit.bmp"));
    // The empty-list row keeps the bench's valid output folder, so only the empty list can be the
    // reason for refusing.
    if (!folder.isEmpty())
        bench.text(QStringLiteral("Text1"))->setText(folder);
    bench.form.PushButton2_Click();
    QCOMPARE(bench.dialogs.texts(), QStringList{message});
    // The refusal box has the program's title and no icon.
    QCOMPARE(bench.dialogs.shown[0].title, QStringLiteral("Trovaline"));
    QCOMPARE(bench.dialogs.shown[0].icon, Dialogs::Icon::None);
    QVERIFY(bench.tempEntries().isEmpty());
    QCOMPARE(bench.form.mousePointer(), Form1::MousePointer::Default);
    QCOMPARE(bench.progress()->text(), QStringLiteral("Progress Bar"));

    // The next click is a new run.
    bench.form.PushButton2_Click();
    // A second box appears, so a refused run leaves nothing behind that would block the next
    // click.
    QCOMPARE(bench.dialogs.shown.size(), 2);
}

void BatchRunTest::refusesResultsOver15000Pixels()
{
    Bench bench;
    // Wide strips of a real photo, one pixel over and exactly at the limit at "Zoom 2x".
    const QImage photo(dataFile(QStringLiteral("photo_eiffel_512.jpg")));
    // No scale option is set, so the window's default applies; 7500 doubled is exactly 15000 and
    // passes, 7501 gives 15002 and is refused.
    QVERIFY(photo.scaled(7501, 4).save(QDir(bench.in()).filePath("wide7501.png")));
    QVERIFY(photo.scaled(7500, 4).save(QDir(bench.in()).filePath("wide7500.PNG")));
    bench.add(QStringLiteral("wide7501.png"));
    bench.add(QStringLiteral("wide7500.PNG"));
    bench.form.PushButton2_Click();

    // The refused file gets its own warning during the run and is named again in the closing
    // summary.
    QCOMPARE(bench.dialogs.texts(),
             (QStringList{"Cannot enlarge wide7501.png.\r\nMaximum dimension of result file "
                          "must be 15,000 pixels or less.",
                          "Done.\n1 of 2 files could not be converted:\nwide7501.png: the "
                          "result would be larger than 15,000 pixels"}));
    QCOMPARE(bench.outputs(), QStringList{"wide7500.PNG"});
    // The upper-case extension is kept, and 7500 x 4 doubled comes out as 15000 x 8.
    QCOMPARE(QImageReader(QDir(bench.out()).filePath("wide7500.PNG")).size(), QSize(15000, 8));
}

void BatchRunTest::showsProgressAndIgnoresASecondClick()
{
    Bench bench;
    for (int i = 0; i < 4; ++i)
        bench.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("p%1.bmp").arg(i));
    QSignalSpy values(bench.progress(), &QProgressBar::valueChanged);
    QStringList texts;
    int clicks = 0;
    QTimer clicker;
    // A zero-interval timer fires whenever the run lets events through; it records each caption
    // and clicks convert once, only while the busy pointer shows a run is going.
    connect(&clicker, &QTimer::timeout, this, [&] {
        texts.append(bench.progress()->text());
        if (bench.form.mousePointer() == Form1::MousePointer::Busy && clicks++ == 0)
            bench.control<QPushButton>(QStringLiteral("PushButton2"))->click();
    });
    clicker.start(0);
    bench.form.PushButton2_Click();
    clicker.stop();

    // Proves the second click really came during the run; a single Done and four outputs then show
    // it started nothing.
    QVERIFY(clicks > 0);
    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    QList<int> shown;
    for (const QList<QVariant> &signal : values)
        shown.append(signal[0].toInt());
    // Four files step the bar by 100 / 4, and it ends reset to 0.
    QCOMPARE(shown, (QList<int>{25, 50, 75, 100, 0}));
    QVERIFY(texts.contains(QStringLiteral("Processing: p2.bmp")));
    QCOMPARE(bench.outputs().size(), 4);
}

void BatchRunTest::itemsRemovedDuringARunAreNotMet()
{
    Bench bench;
    for (int i = 0; i < 3; ++i)
        bench.add(QStringLiteral("bmp_32bit.bmp"), QStringLiteral("p%1.bmp").arg(i));
    QTimer remover;
    connect(&remover, &QTimer::timeout, this, [&] {
        if (bench.progress()->text() == QLatin1String("Processing: p0.bmp")) {
            // Row 2 goes first so that row 1 still means p1 when it is taken.
            delete bench.list()->takeTopLevelItem(2);
            delete bench.list()->takeTopLevelItem(1);
            bench.add(QStringLiteral("bmp_24bit.bmp")); // waits for the next run
            remover.stop();
        }
    });
    remover.start(0);
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    // Only p0 was written: removed rows are skipped, and the row added mid-run is not picked up.
    QCOMPARE(bench.outputs(), QStringList{"p0.bmp"});
}

void BatchRunTest::reportsFailedConversions()
{
    Bench bench;
    // A text file with a .jpg name, so reading its header fails.
    bench.add(QStringLiteral("hostile_text_renamed.jpg"));
    bench.add(QStringLiteral("photo_eiffel_512.jpg"));
    bench.option(QStringLiteral("Option5"))->setChecked(true);
    bench.form.PushButton2_Click();

    // The header cannot be read: reported, not measured, still handed to the converter.
    // The line is cut for the box; the details hold it whole.
    QCOMPARE(bench.dialogs.texts(),
             (QStringList{report(QStringLiteral("Invalid picture"), 164),
                          "Done.\n1 of 2 files could not be converted:\n"
                          "hostile_text_renamed.jpg: cannot read hostile_text_renamed.jpg: it "
                          "is text, not a JPEG, PNG, GIF, B\u2026\nEvery line in full is in the "
                          "details."}));
    // The details hold the failure line uncut.
    QVERIFY(bench.dialogs.shown.last().details.contains(
        QStringLiteral("it is text, not a JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF picture")));
    QCOMPARE(bench.outputs(), QStringList{"photo_eiffel_512.jpg"});
}

// Each JPEG gets the quality its tables tell; other pictures the size rule. An empty file is a
// division failure at 170 after the failed load at 164, and keeps the quality before it.
void BatchRunTest::smartDetectTakesEachJpegsOwnQuality()
{
    // Scripted, so the quality of each start can be read from the arguments FakeConverter records.
    Bench bench(true);
    bench.add(QStringLiteral("quality_q75.jpg"), QStringLiteral("a.jpg"));
    bench.add(QStringLiteral("hostile_empty.jpg"), QStringLiteral("b.jpg"));
    bench.add(QStringLiteral("quality_camera_exif.jpg"), QStringLiteral("c.jpg"));
    bench.add(QStringLiteral("photo_coffee_600x400.png"), QStringLiteral("d.png"));
    bench.add(QStringLiteral("quality_q60_grey.jpg"), QStringLiteral("e.jpg"));
    bench.option(QStringLiteral("Option5"))->setChecked(true);
    bench.option(QStringLiteral("Option21"))->setChecked(true);
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.texts(),
             (QStringList{report(QStringLiteral("Invalid picture"), 164),
                          report(QStringLiteral("Division by zero"), 170), "Done."}));
    QStringList qualities;
    // If -q were missing, indexOf gives -1 and value(0) returns the first argument, which then
    // fails the comparison.
    for (const FakeConverter::Start &start : bench.converter.starts)
        qualities.append(start.arguments.value(start.arguments.indexOf(QStringLiteral("-q")) + 1));
    // The PNG: 720000 bytes of pixels in 466706, 101 - 1.54.
    QCOMPARE(qualities, (QStringList{"75", "75", "92", "99", "60"}));
}

// WebP, TIFF and AVIF are measured before they are converted, AVIF by the converter's own
// reader of its container (Qt has none): no error report, and the size limit holds for them.
void BatchRunTest::measuresEveryFormatItConverts()
{
    Bench bench;
    for (const char *name : {"webp_lossy_exif_icc.webp", "tiff_lzw_rgb.tif", "avif_8bit.avif"})
        bench.add(QString::fromLatin1(name));
    // A real AVIF whose container declares 7501 pixels across: over the limit at "Zoom 2x".
    QByteArray wide = contentOf(dataFile(QStringLiteral("avif_8bit.avif")));
    // The replacement starts 8 bytes past the first byte of the ispe tag, past the 4-byte tag and
    // the 4 bytes after it, and overwrites 8 bytes there.
    const qsizetype ispe = wide.indexOf("ispe") + 8;
    wide.replace(ispe, 8, QByteArray("\0\0\x1d\x4d\0\0\0\x0a", 8));
    QFile file(QDir(bench.in()).filePath(QStringLiteral("wide.avif")));
    // A short write would leave a broken container, so the written length is checked against the
    // whole buffer.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(wide) == wide.size());
    file.close();
    bench.add(QStringLiteral("wide.avif"));
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.texts(),
             (QStringList{"Cannot enlarge wide.avif.\r\nMaximum dimension of result file must "
                          "be 15,000 pixels or less.",
                          "Done.\n1 of 4 files could not be converted:\nwide.avif: the result "
                          "would be larger than 15,000 pixels"}));
    // The three readable pictures are converted; only the over-wide AVIF is missing.
    QCOMPARE(bench.outputs(),
             (QStringList{"avif_8bit.avif", "tiff_lzw_rgb.tif", "webp_lossy_exif_icc.webp"}));
}

void BatchRunTest::neverTouchesAListedPicture()
{
    Bench bench;
    const QString listed = bench.add(QStringLiteral("photo_eiffel_512.jpg"));
    const QByteArray before = contentOf(listed);
    // The output folder is the input's own, reached through a different spelling.
    bench.text(QStringLiteral("Text1"))->setText(bench.out() + QStringLiteral("/../in/"));
    bench.form.PushButton2_Click();

    QCOMPARE(contentOf(listed), before);
    // No extra file appeared beside the listed one either.
    QCOMPARE(QDir(bench.in()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"photo_eiffel_512.jpg"});
    QCOMPARE(bench.dialogs.texts(),
             QStringList{"Done.\n1 of 1 files could not be converted:\nphoto_eiffel_512.jpg: "
                         "the output folder holds this listed picture, which is never "
                         "overwritten"});
}

void BatchRunTest::closingTheWindowEndsTheRun_data()
{
    QTest::addColumn<bool>("clickFirst");
    QTest::newRow("close") << false;
    // A click on another control while the converter runs, then the close.
    QTest::newRow("click, then close") << true;
}

void BatchRunTest::closingTheWindowEndsTheRun()
{
    QFETCH(bool, clickFirst);
    Bench bench;
    bench.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("a.jpg"));
    bench.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("b.jpg"));
    // At 10 times the 512-pixel photo becomes 5120 x 5120, a heavy conversion for the 150 ms timer
    // to interrupt.
    bench.option(QStringLiteral("Option4"))->setChecked(true);
    bench.text(QStringLiteral("Text2"))->setText(QStringLiteral("10"));
    // An earlier run's output of the file being converted when the window closes.
    const QString earlierA = QDir(bench.out()).filePath(QStringLiteral("a.jpg"));
    // The earlier a.jpg is really a BMP, so its bytes cannot match any finished conversion of the
    // photo.
    QVERIFY(QFile::copy(dataFile(QStringLiteral("bmp_24bit.bmp")), earlierA));
    const QByteArray earlier = contentOf(earlierA);
    bench.form.show();
    QTimer closer;
    closer.setSingleShot(true);
    // The form is the connection's context, so the lambda runs in the form's thread and stops
    // firing if the form is destroyed.
    connect(&closer, &QTimer::timeout, &bench.form, [&] {
        if (clickFirst)
            bench.control<QPushButton>(QStringLiteral("PushButton8"))->click();
        bench.form.close();
    });
    closer.start(150);
    bench.form.PushButton2_Click();

    QVERIFY(!bench.form.isVisible());
    // Nothing more is asked once the window closes.
    QCOMPARE(bench.dialogs.shown.size(), clickFirst ? 1 : 0);
    QVERIFY(bench.tempEntries().isEmpty());
    // Whatever was finished is whole; nothing half-written is left, and the earlier output
    // stays unless a finished one took its place.
    QCOMPARE(bench.outputs(), QStringList{"a.jpg"});
    // If a.jpg changed, the new file must be a complete 10-times result, never a partial one.
    if (contentOf(earlierA) != earlier)
        QCOMPARE(QImageReader(earlierA).size(), QSize(5120, 5120));
}

// What the user does while a run goes on changes nothing of it: the output folder typed over,
// other options, rows dragged to new places.
void BatchRunTest::choicesAreTakenOnceAtStart()
{
    Bench bench(true);
    // Showing the form gives the rows real rectangles, which dragRow needs.
    bench.form.show(); // the list's rows take their real places
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs.append(bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("p%1.bmp").arg(i)));
    bench.option(QStringLiteral("Option5"))->setChecked(true);
    bench.option(QStringLiteral("Option22"))->setChecked(true);
    bench.control<QSlider>(QStringLiteral("Slider1"))->setValue(85);
    // Three passes per start give onPass a moment in the middle of the first conversion to act.
    bench.converter.usual.passes = 3;
    bench.converter.onPass = [&](int start, int pass) {
        // Everything happens once, during pass 1 of start 0, while the first file is being
        // converted.
        if (start != 0 || pass != 1)
            return;
        QLineEdit *folder = bench.text(QStringLiteral("Text1"));
        folder->setFocus();
        // End then Backspace removes the trailing separator from the folder typed in Text1.
        QTest::keyClick(folder, Qt::Key_End);
        QTest::keyClick(folder, Qt::Key_Backspace);
        bench.option(QStringLiteral("Option1"))->click();
        bench.control<QSlider>(QStringLiteral("Slider1"))->setValue(10);
        // Moves p1 below p2; the converted order must stay p0, p1, p2.
        bench.dragRow(1, 2);
    };
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(bench.list()->topLevelItem(1)->text(0), inputs[2]); // the drag happened
    QStringList converted;
    for (const FakeConverter::Start &start : bench.converter.starts) {
        converted.append(start.input());
        // Every start, including those after the changes, keeps 1/2 and the slider's 85 that held
        // at the click.
        QCOMPARE(start.arguments.mid(0, 5), (QStringList{"-resize", "50%", "50%", "-q", "85"}));
        // Outputs go to the folder as it was at the start, under the input's own file name.
        QCOMPARE(start.output(), QDir(bench.out()).filePath(FileNameOf(start.input())));
    }
    // The conversion order is the list as it stood at the start, not after the drag.
    QCOMPARE(converted, inputs);
    QCOMPARE(bench.outputs(), (QStringList{"p0.bmp", "p1.bmp", "p2.bmp"}));
}

// A folder typed without its trailing separator receives the files, and stays as typed.
void BatchRunTest::keepsTheFolderTextAsTyped()
{
    Bench bench(true);
    bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("a.bmp"));
    bench.text(QStringLiteral("Text1"))->setText(bench.out());
    bench.form.PushButton2_Click();

    QCOMPARE(bench.outputs(), QStringList{"a.bmp"});
    // The separator must be added between folder and name, not left out to give a sibling file
    // named outa.bmp.
    QVERIFY(!QFile::exists(bench.out() + QStringLiteral("a.bmp")));
    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(bench.text(QStringLiteral("Text1"))->text(), bench.out());
    // The saved setting also keeps the text without a separator.
    QCOMPARE(bench.settings.GetSetting(QStringLiteral("Text1"), {}), bench.out());
}

void BatchRunTest::anUnusableScaleKeepsTheEarlierOutputs_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<int>("percent"); // what the converter is told
    QTest::addColumn<QString>("report");
    // -2 becomes -50 % and reaches the converter, which refuses it, with no report from the
    // window.
    QTest::newRow("1/-2") << "Option8"
                          << "-2" << -50 << QString();
    // Text that is not a number is a type mismatch at step 132 and leaves a scale of 0.
    QTest::newRow("Zoom abc") << "Option4"
                              << "abc" << 0 << report(QStringLiteral("Type mismatch"), 132);
    // 100 / 201 is about 0.497, which rounds to 0, so the converter is told 0 without a report.
    QTest::newRow("1/201") << "Option8"
                           << "201" << 0 << QString();
}

// A good run, then one whose scale the converter refuses: the first run's pictures stay, whole,
// and every file of the second is named.
void BatchRunTest::anUnusableScaleKeepsTheEarlierOutputs()
{
    QFETCH(QString, option);
    QFETCH(QString, factor);
    QFETCH(int, percent);
    QFETCH(QString, report);

    Bench bench;
    bench.add(QStringLiteral("photo_eiffel_512.jpg"), QStringLiteral("a.jpg"));
    bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("b.bmp"));
    bench.option(QStringLiteral("Option5"))->setChecked(true);
    bench.form.PushButton2_Click();
    QCOMPARE(bench.dialogs.texts(), QStringList{"Done."});
    const QByteArray a = contentOf(QDir(bench.out()).filePath("a.jpg"));
    const QByteArray b = contentOf(QDir(bench.out()).filePath("b.bmp"));
    QCOMPARE(QImage::fromData(a).size(), QSize(256, 256));

    // Clears the first run's box so only the second run's boxes are compared.
    bench.dialogs.shown.clear();
    bench.option(option)->setChecked(true);
    bench.text(option == QLatin1String("Option4") ? "Text2" : "Text3")->setText(factor);
    bench.form.PushButton2_Click();

    // A refused run writes nothing over the earlier outputs; both are compared byte for byte
    // below.
    QCOMPARE(bench.outputs(), (QStringList{"a.jpg", "b.bmp"}));
    QCOMPARE(contentOf(QDir(bench.out()).filePath("a.jpg")), a);
    QCOMPARE(contentOf(QDir(bench.out()).filePath("b.bmp")), b);
    QStringList expected;
    if (!report.isEmpty())
        expected << report;
    expected << QStringLiteral("Done.\n2 of 2 files could not be converted:\n"
                               "a.jpg: cannot resize a.jpg: the scale must be above 0 % (it is %1 "
                               "%)\nb.bmp: cannot resize b.bmp: the scale must be above 0 % (it is "
                               "%1 %)")
                    .arg(percent);
    QCOMPARE(bench.dialogs.texts(), expected);
}

// More failures than a box can show: a few in its text, all of them in its details, each on
// one line whatever its name holds.
void BatchRunTest::manyFailuresAreListedInTheDetails()
{
    Bench bench(true);
    // One name holds a line break, to check that each failure still takes one line.
    bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("line\nbreak.bmp"));
    for (int i = 1; i < 213; ++i)
        bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("p%1.bmp").arg(i));
    bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("fine.bmp"));
    // A refused start exits with code 1, writes no output and prints one error line.
    ChildScript refused;
    refused.exitCode = 1;
    refused.writesOutput = false;
    refused.errorLine = QStringLiteral("refused");
    // The test expects the first 213 starts to be refused, leaving fine.bmp, the 214th, to be
    // converted.
    for (int i = 0; i < 213; ++i)
        bench.converter.scripts.append(refused);
    bench.option(QStringLiteral("Option5"))->setChecked(true);
    bench.form.PushButton2_Click();

    QCOMPARE(bench.dialogs.shown.size(), 1);
    const FakeDialogs::Shown &box = bench.dialogs.shown[0];
    // The line break in the name is shown as a backslash followed by n.
    QStringList listed{QStringLiteral("line\\nbreak.bmp: refused")};
    for (int i = 1; i < 213; ++i)
        listed.append(QStringLiteral("p%1.bmp: refused").arg(i));
    QCOMPARE(box.details, listed.join('\n'));
    // The box shows the first 10 failures and counts the remaining 213 - 10 = 203.
    QCOMPARE(box.text, QStringLiteral("Done.\n213 of 214 files could not be converted:\n") +
                           listed.mid(0, 10).join('\n') +
                           QStringLiteral("\nand 203 more, every one listed in the details"));
    QCOMPARE(bench.outputs(), QStringList{"fine.bmp"});
}

// At the run's first pause the user adds a folder; its walk pauses too, and ends. Then Clear
// List, Delete and a double-click must still find the list held for the run, which goes on.
void BatchRunTest::aFolderAddedDuringARunKeepsRemovalsHeld()
{
    Bench bench(true);
    QStringList listed;
    for (int i = 0; i < 3; ++i)
        listed.append(bench.add(QStringLiteral("bmp_24bit.bmp"), QStringLiteral("p%1.bmp").arg(i)));
    const QString more = bench.root.filePath(QStringLiteral("more"));
    QDir().mkpath(more);
    QVERIFY(QFile::copy(dataFile(QStringLiteral("bmp_24bit.bmp")), more + "/added.bmp"));
    // The folder's file is expected with native separators, unlike the rows add wrote directly.
    listed.append(QDir::toNativeSeparators(more + "/added.bmp"));

    bool added = false;
    // The hook runs at every pump; the flag makes it act only at the first.
    bench.pump.onPump = [&](int) {
        if (added)
            return;
        added = true;
        // Answers queued for the dialogs the folder walk shows: the extension asked for, then the
        // folder chosen.
        bench.dialogs.textAnswers = {QStringLiteral("bmp")};
        bench.dialogs.folderAnswers = {more};
        bench.form.PushButton3_Click(); // the walk pauses through the same pump
        // While the walk runs inside the batch, the pointer is back to normal.
        QCOMPARE(bench.form.mousePointer(), Form1::MousePointer::Default);
        // PushButton4, the Delete key and the double-click below are each attempts to remove rows;
        // the list compared after the run shows none of them worked.
        bench.form.PushButton4_Click();
        bench.list()->setCurrentItem(bench.list()->topLevelItem(0));
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(bench.list(), &del);
        const QPoint first = bench.list()->visualItemRect(bench.list()->topLevelItem(0)).center();
        QMouseEvent twice(QEvent::MouseButtonDblClick, first,
                          bench.list()->viewport()->mapToGlobal(first), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bench.list()->viewport(), &twice);
    };
    bench.form.PushButton2_Click();

    QVERIFY(added);
    QStringList items;
    for (int i = 0; i < bench.list()->topLevelItemCount(); ++i)
        items.append(bench.list()->topLevelItem(i)->text(0));
    // All four rows remain, the three converted ones and the added folder's file, in the order
    // they were listed.
    QCOMPARE(items, listed);
    // The three listed when the run started were converted; the added one waits.
    QCOMPARE(bench.converter.starts.size(), 3);
    // Two boxes: the extension prompt and the closing box.
    QCOMPARE(bench.dialogs.texts().size(), 2); // the extension asked, and the closing box
    QCOMPARE(bench.dialogs.texts().last(), QStringLiteral("Done."));
    // Once the run is over the list is free again.
    bench.form.PushButton4_Click();
    // Now PushButton4 empties the list, so removals were held only for the run.
    QCOMPARE(bench.list()->topLevelItemCount(), 0);
}

// QTEST_MAIN creates the QApplication that the widgets and event sending need, then runs every
// private slot.
QTEST_MAIN(BatchRunTest)
#include "batch_run_test.moc"
