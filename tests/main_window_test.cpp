/*
 * Tests the main window Form1 against its own settings file, folders and recorded dialogs. Each
 * test builds a Setup: it owns a temporary root holding the ini file, a program folder and a
 * Desktop folder, plus a FakeDialogs that records every message shown and answers queued folder
 * and text requests. A test writes raw keys with store, calls open to build the window over a
 * fresh SettingsStore on that file, and then checks the controls, dialogs.shown and what stored
 * reads back. Calling open a second time destroys the first window before building a new one, so
 * it behaves as a restart. Later tests cover layout in twips, painted colours, zoom checks, title
 * shortening, skin and pointer, and error reports.
 */
#include <cstdlib>
#include <tuple>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "fake_dialogs.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "platform/shell_folders.h"
#include "settings/settings_store.h"

namespace {

// A store, a program folder and a desktop folder of their own, and windows opened over them.
struct Setup
{
    // The QTemporaryDir member already exists when this body runs; the program and Desktop folders
    // are made here so environmentWith is given real paths.
    Setup()
    {
        QDir(root.path()).mkpath(QStringLiteral("program"));
        QDir(root.path()).mkpath(QStringLiteral("Desktop"));
    }

    // Both the test's raw reads and writes and the window's own store use this one path, so a
    // value written before open is what the window restores.
    QString iniFile() const { return root.filePath(QStringLiteral("settings.ini")); }
    QString program() const { return root.filePath(QStringLiteral("program")); }
    QString desktop() const { return root.filePath(QStringLiteral("Desktop")); }

    // Writes raw values, as another copy of the program or a hand edit would.
    void store(const QString &key, const QString &value)
    {
        // Each call opens its own SettingsStore on the file, so the write does not pass through
        // the store the window was given.
        SettingsStore(iniFile()).SaveSetting(key, value);
    }
    QString stored(const QString &key) const
    {
        // The "<missing>" fallback tells an absent key apart from one stored as an empty string,
        // which reportsWithoutAnyDefaultFolder relies on.
        return SettingsStore(iniFile()).GetSetting(key, QStringLiteral("<missing>"));
    }

    Form1 &open(bool withDesktop = true)
    {
        // The old window is destroyed before its store is replaced, so a window never outlives the
        // SettingsStore it was built with.
        form.reset();
        settings = std::make_unique<SettingsStore>(iniFile());
        // Passing false gives an empty desktop path, which is how reportsWithoutAnyDefaultFolder
        // forces the no-default-folder report.
        Form1::Environment environment =
            Form1::environmentWith(program(), withDesktop ? desktop() : QString());
        // Folders the window would open are appended to opened instead of going to the
        // environment's own handler.
        environment.openFolder = [this](const QString &folder) { opened.append(folder); };
        form = std::make_unique<Form1>(dialogs, *settings, environment);
        return *form;
    }

    // Finds a child of the current window by object name; qFatal stops the whole run when the name
    // is absent, so a renamed control fails at once instead of through a null pointer.
    template <typename T> T *control(const QString &name)
    {
        T *widget = form->findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    // Scale options are Option1 to Option8 and quality options are Option21 and Option22; text(n)
    // maps to Text1 to Text3.
    QRadioButton *option(int n) { return control<QRadioButton>(QStringLiteral("Option%1").arg(n)); }
    QLineEdit *text(int n) { return control<QLineEdit>(QStringLiteral("Text%1").arg(n)); }

    // Members are destroyed in reverse order, so the window goes first, then the store, the fake
    // dialogs, and the temporary folder last.
    QTemporaryDir root;
    FakeDialogs dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Form1> form;
    QStringList opened; // folders handed to the file manager
};

// The eight scale options, in the order their keys are checked; Option1 is the one selected by
// default.
const int kScaleOptions[] = {1, 2, 3, 4, 5, 6, 7, 8};
// The trailing space separates the location from the "at line N" that follows it in a report, as
// the expected strings in errorReportText show.
const QString kLocation = QStringLiteral("in Velmaro2021/08/31.Form1.PushButton2_Click ");

// Builds the full text a failed restore shows, so rows compare whole messages together with the
// line at which restoring failed.
QString loadReport(const QString &description, int line)
{
    return ApplicationErrorText(description, Form1::kLoadLocation, line);
}

} // namespace

// Each private slot is a test case; a slot ending in _data fills the rows for the slot of the same
// name, which reads them with QFETCH.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void opensWithDefaultsOnAnEmptyStore();
    void scaleOptionSurvivesARestart_data();
    void scaleOptionSurvivesARestart();
    void restoresStoredValues_data();
    void restoresStoredValues();
    void restoresAFileOfEarlierVersionsAndLeavesItAsItWas();
    void defaultOutputFolderFallsBack_data();
    void defaultOutputFolderFallsBack();
    void reportsWithoutAnyDefaultFolder();
    void controlsStandWhereTheLayoutPutsThem_data();
    void controlsStandWhereTheLayoutPutsThem();
    void framesAndOptionButtonsAreWhiteInside();
    void changesAreStoredAtOnce();
    void zoomFactorIsCheckedOnLeaving_data();
    void zoomFactorIsCheckedOnLeaving();
    void choosesTheOutputFolder();
    void showsTheInfoMessages();
    void shortensTheApplicationTitle_data();
    void shortensTheApplicationTitle();
    void appliesTheSkinAndPointer();
    void errorReportText_data();
    void errorReportText();
    void trapGoesOnAfterAFailingStep();
};

// Checks the designed state when the ini file has no keys at all: no dialog, Option1 and Option21
// selected, Text1 set to the desktop plus one separator, and the slider at 85 with Frame4 showing
// "85%" and disabled.
void MainWindowTest::opensWithDefaultsOnAnEmptyStore()
{
    Setup setup;
    Form1 &form = setup.open();
    QVERIFY(setup.dialogs.shown.isEmpty());
    QCOMPARE(form.windowTitle(), QStringLiteral("Trovaline"));
    QCOMPARE(form.applicationTitle(), QStringLiteral("Trovaline"));
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.size(), QSize(536, 676));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    for (int n : kScaleOptions)
        QCOMPARE(setup.option(n)->isChecked(), n == 1);
    QVERIFY(setup.option(21)->isChecked());
    QVERIFY(!setup.option(22)->isChecked());
    QCOMPARE(setup.text(1)->text(), setup.desktop() + QDir::separator());
    QCOMPARE(setup.text(2)->text(), QStringLiteral("8"));
    QCOMPARE(setup.text(3)->text(), QStringLiteral("8"));
    QCOMPARE(setup.control<QSlider>("Slider1")->value(), 85);
    auto *frame4 = setup.control<QGroupBox>("Frame4");
    QCOMPARE(frame4->title(), QStringLiteral("85%"));
    QVERIFY(!frame4->isEnabled());
    auto *list = setup.control<QTreeWidget>("ListView1");
    QCOMPARE(list->columnCount(), 1);
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("JPG File(s)"));
    QCOMPARE(list->columnWidth(0), 467);
    QVERIFY(list->toolTip().startsWith(QStringLiteral("Drag and drop files here.")));
    QCOMPARE(form.mousePointer(), Form1::MousePointer::Default);
    // Only what really changed from the design was written back.
    QCOMPARE(setup.stored("Text1"), setup.desktop() + QDir::separator());
    QCOMPARE(setup.stored("Text2"), QStringLiteral("8"));
    QCOMPARE(setup.stored("Text3"), QStringLiteral("8"));
    QCOMPARE(setup.stored("Option1"), QStringLiteral("<missing>"));
    QCOMPARE(setup.stored("Slider1"), QStringLiteral("<missing>"));
    const QList<QPushButton *> buttons = form.findChildren<QPushButton *>();
    // All eight push buttons share the same 11.25 point bold font, while Text1 keeps 9 points.
    QCOMPARE(buttons.size(), 8);
    for (const QPushButton *button : buttons) {
        QCOMPARE(button->font().pointSizeF(), 11.25);
        QVERIFY(button->font().bold());
    }
    QCOMPARE(setup.text(1)->font().pointSizeF(), 9.0);
}

void MainWindowTest::scaleOptionSurvivesARestart_data()
{
    // One row per scale option, each tagged with that option's name.
    QTest::addColumn<int>("chosen");
    for (int n : kScaleOptions)
        QTest::addRow("Option%d", n) << n;
}

void MainWindowTest::scaleOptionSurvivesARestart()
{
    QFETCH(int, chosen);
    Setup setup;
    setup.open();
    // A real click runs the option's handler, which must write all eight keys: "True" for the
    // chosen option and "False" for every other one.
    setup.option(chosen)->click();
    for (int n : kScaleOptions) {
        QCOMPARE(setup.stored(QStringLiteral("Option%1").arg(n)),
                 n == chosen ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // The second open reads the file afresh in a new window, so the check below shows that the
    // choice survives a restart.
    setup.open();
    for (int n : kScaleOptions)
        QCOMPARE(setup.option(n)->isChecked(), n == chosen);
    QVERIFY(setup.dialogs.shown.isEmpty());
}

void MainWindowTest::restoresStoredValues_data()
{
    // An empty selectedScale or selectedQuality means no option of that group is expected to be
    // checked; reports lists the dialog texts in the order they appear.
    QTest::addColumn<QStringList>("stored"); // key=value pairs
    QTest::addColumn<QString>("selectedScale");
    QTest::addColumn<QString>("selectedQuality");
    QTest::addColumn<bool>("frame4Enabled");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QStringList>("reports");

    const QStringList none;
    // Flags are read loosely: "-1" and "TRUE" count as true, "0" and "false" as false.
    // "Option3=-1" alone still leaves Option1 unchecked, because only Option3 is expected to be
    // selected.
    QTest::newRow("Option3 -1") << QStringList{"Option3=-1"} << "Option3"
                                << "Option21" << false << 85 << none;
    QTest::newRow("Option3 TRUE") << QStringList{"Option3=TRUE", "Option1=False"} << "Option3"
                                  << "Option21" << false << 85 << none;
    QTest::newRow("Option3 0") << QStringList{"Option3=0"} << "Option1"
                               << "Option21" << false << 85 << none;
    QTest::newRow("Option3 false") << QStringList{"Option3=false"} << "Option1"
                                   << "Option21" << false << 85 << none;
    // With all eight scale keys false, the window shows no scale option selected at all.
    QTest::newRow("no scale at all")
        << QStringList{"Option1=False", "Option2=False", "Option3=False", "Option4=False",
                       "Option5=False", "Option6=False", "Option7=False", "Option8=False"}
        << ""
        << "Option21" << false << 85 << none;
    // Fixed quality (Option22) enables Frame4, and the slider takes the stored 40.
    QTest::newRow("fixed quality")
        << QStringList{"Option21=False", "Option22=True", "Slider1=40"} << "Option1"
        << "Option22" << true << 40 << none;
    // With neither quality option set, Frame4 is still enabled, since it is disabled only while
    // Option21 is checked.
    QTest::newRow("no quality at all")
        << QStringList{"Option21=False", "Option22=False"} << "Option1"
        << "" << true << 85 << none;
    // Out-of-range slider values are clamped without any report: 150 and 99999999999 become 100,
    // while -4 and -1e300 become 1.
    QTest::newRow("slider above its range") << QStringList{"Slider1=150"} << "Option1"
                                            << "Option21" << false << 100 << none;
    QTest::newRow("slider below its range") << QStringList{"Slider1=-4"} << "Option1"
                                            << "Option21" << false << 1 << none;
    QTest::newRow("flag that cannot be read")
        << QStringList{"Option5=maybe", "Slider1=30"} << "Option1"
        << "Option21" << false << 30 << QStringList{loadReport("Type mismatch", 152)};
    QTest::newRow("slider that cannot be read")
        << QStringList{"Slider1=high", "Option6=True", "Option1=False"} << "Option6"
        << "Option21" << false << 85 << QStringList{loadReport("Type mismatch", 158)};
    QTest::newRow("slider beyond whole numbers") << QStringList{"Slider1=99999999999"} << "Option1"
                                                 << "Option21" << false << 100 << none;
    QTest::newRow("slider far below") << QStringList{"Slider1=-1e300"} << "Option1"
                                      << "Option21" << false << 1 << none;
    QTest::newRow("Text2 and Text3 from their own keys")
        << QStringList{"Text2=5", "Text3=3"} << "Option1"
        << "Option21" << false << 85 << none;
    // Each restore fails at its own line and leaves its control as designed.
    const QList<QPair<const char *, int>> lines = {
        {"Option1", 138},  {"Option2", 140},  {"Option3", 142}, {"Option4", 144},
        {"Option8", 146},  {"Option7", 148},  {"Option6", 150}, {"Option5", 152},
        {"Option21", 154}, {"Option22", 156}, {"Slider1", 158}};
    // One row per key stored as "maybe". The lines show the restore order: Option1 to Option4,
    // then Option8 down to Option5, then Option21, Option22 and Slider1.
    for (const auto &[key, line] : lines) {
        QTest::addRow("%s unreadable", key)
            << QStringList{QStringLiteral("%1=maybe").arg(QLatin1String(key))} << "Option1"
            << "Option21" << false << 85 << QStringList{loadReport("Type mismatch", line)};
    }
}

// Writes each row's pairs, opens the window once, and compares the reports, every option, Frame4,
// the slider and the two zoom texts.
void MainWindowTest::restoresStoredValues()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, selectedScale);
    QFETCH(QString, selectedQuality);
    QFETCH(bool, frame4Enabled);
    QFETCH(int, slider);
    QFETCH(QStringList, reports);

    Setup setup;
    for (const QString &pair : stored)
        setup.store(pair.section('=', 0, 0), pair.section('=', 1));
    setup.open();
    QCOMPARE(setup.dialogs.texts(), reports);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 21, 22}) {
        const QString name = QStringLiteral("Option%1").arg(n);
        // An option should be checked exactly when it is the expected scale or the expected
        // quality; an empty expectation matches none.
        QCOMPARE(setup.option(n)->isChecked(), name == selectedScale || name == selectedQuality);
    }
    QCOMPARE(setup.control<QGroupBox>("Frame4")->isEnabled(), frame4Enabled);
    QCOMPARE(setup.control<QSlider>("Slider1")->value(), slider);
    QCOMPARE(setup.control<QGroupBox>("Frame4")->title(), QStringLiteral("%1%").arg(slider));
    // Each text box from its own key.
    for (int n : {2, 3}) {
        const QString key = QStringLiteral("Text%1=").arg(n);
        // The anchored pattern picks only the row for this key. For "Text2=5", mid(6) yields "5";
        // with no row the designed "8" is expected.
        const QStringList given = stored.filter(QRegularExpression('^' + key));
        QCOMPARE(setup.text(n)->text(),
                 given.isEmpty() ? QStringLiteral("8") : given.first().mid(key.size()));
    }
}

// What the program stored before its keys were declared in one table is shown again, and
// starting and closing the window leaves the file byte for byte as it was.
void MainWindowTest::restoresAFileOfEarlierVersionsAndLeavesItAsItWas()
{
    Setup setup;
    // The fixture file becomes the ini file before the first open.
    QVERIFY(QFile::copy(QStringLiteral(TROVALINE_TEST_DATA "/settings/Trovaline.conf"),
                        setup.iniFile()));
    // Reads the whole file, or returns empty bytes if it cannot be opened.
    auto content = [&] {
        QFile file(setup.iniFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = content();
    Form1 &form = setup.open();
    QVERIFY(setup.dialogs.shown.isEmpty());
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 21, 22})
        QCOMPARE(setup.option(n)->isChecked(), n == 8 || n == 22);
    // The stored folder holds a comma, non-ASCII letters, quotes, a semicolon, an equals sign and
    // an at-sign, all of which must come back unchanged.
    QCOMPARE(setup.text(1)->text(), QStringLiteral("/srv/Fotos, große/\"x\";=@"));
    QCOMPARE(setup.text(2)->text(), QStringLiteral("3,5"));
    QCOMPARE(setup.text(3)->text(), QStringLiteral("5"));
    QCOMPARE(setup.control<QSlider>("Slider1")->value(), 40);
    QVERIFY(setup.control<QGroupBox>("Frame4")->isEnabled());
    // The queued answer "png" is used for the text request; textDefaults records the default the
    // window offered, which comes from the file.
    setup.dialogs.textAnswers = {QStringLiteral("png")};
    form.PushButton3_Click(); // the extension offered, and the folder chooser's start
    QCOMPARE(setup.dialogs.textDefaults, QStringList{"png"});
    QCOMPARE(setup.dialogs.folderRequests.last().second, QStringLiteral("/nowhere/äöü"));
    // PushButton7's chooser starts at a different remembered folder than PushButton3's chooser.
    form.PushButton7_Click();
    QCOMPARE(setup.dialogs.folderRequests.last().second, QStringLiteral("/srv/ausgabe [alt]"));
    // The window and its store are released before the bytes are compared, so anything they write
    // while closing is included in the check.
    form.close();
    setup.form.reset();
    setup.settings.reset();
    QCOMPARE(content(), before);
}

// The platform's own answer, with a home of the test's making.
void MainWindowTest::defaultOutputFolderFallsBack_data()
{
    // The empty entry creates the home folder itself; later entries create subfolders inside it.
    QTest::addColumn<QStringList>("folders"); // made in the home folder
    QTest::addColumn<QString>("expected");    // relative to the home folder
    QTest::newRow("desktop") << QStringList{"", "Desktop", "Pictures"} << "Desktop";
    QTest::newRow("no desktop: pictures") << QStringList{"", "Pictures"} << "Pictures";
    QTest::newRow("neither: home") << QStringList{""} << "";
}

// HOME and XDG_CONFIG_HOME are redirected only while defaultOutputFolderPath runs and the window
// is built from defaultEnvironment, then put back. The expected folder is in native separators;
// Text1 and its stored value add one separator.
void MainWindowTest::defaultOutputFolderFallsBack()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    Setup setup;
    const QString home = setup.root.filePath(QStringLiteral("home"));
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(home + QDir::separator() + folder));
    // An empty configuration folder: no user-dirs.dirs moves the desktop elsewhere.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.toLocal8Bit());
    // The configuration folder is never created, so no user-dirs.dirs file can move the desktop
    // elsewhere.
    qputenv("XDG_CONFIG_HOME", setup.root.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString folder = defaultOutputFolderPath();
    Form1::Environment environment = Form1::defaultEnvironment();
    environment.programFolder = setup.program();
    SettingsStore settings(setup.iniFile());
    Form1 form(setup.dialogs, settings, environment);
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    // An empty expected value stands for the home folder itself.
    const QString wanted =
        QDir::toNativeSeparators(expected.isEmpty() ? home : home + QDir::separator() + expected);
    QCOMPARE(folder, wanted);
    QVERIFY(setup.dialogs.shown.isEmpty());
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("Text1"))->text(),
             wanted + QDir::separator());
    QCOMPARE(setup.stored("Text1"), wanted + QDir::separator());
}

void MainWindowTest::reportsWithoutAnyDefaultFolder()
{
    Setup setup;
    setup.store(QStringLiteral("Text2"), QStringLiteral("5"));
    setup.open(false);
    QCOMPARE(setup.dialogs.texts(),
             QStringList{loadReport("No desktop, pictures or home folder is available", 132)});
    QCOMPARE(setup.text(1)->text(), QString());
    QCOMPARE(setup.text(2)->text(), QStringLiteral("5")); // the next restores still ran

    // A remembered folder needs no default, and an emptied one stays empty.
    for (const QString &folder : {QStringLiteral("/srv/out/"), QString()}) {
        // Each pass clears the recorded dialogs, stores Text1 and reopens. A stored folder, even
        // an empty one, is taken exactly as it is, with no report.
        setup.dialogs.shown.clear();
        setup.store(QStringLiteral("Text1"), folder);
        setup.open(false);
        QVERIFY(setup.dialogs.shown.isEmpty());
        QCOMPARE(setup.text(1)->text(), folder);
    }

    // Not even a home folder on the platform's side.
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points to a folder that was never created, so the platform lookup finds no default
    // folder at all and returns an empty string.
    qputenv("HOME", setup.root.filePath(QStringLiteral("gone")).toLocal8Bit());
    const QString none = defaultOutputFolderPath();
    qputenv("HOME", oldHome);
    QCOMPARE(none, QString());
}

// Left, top, width and height in twips, relative to the enclosing frame or the window.
void MainWindowTest::controlsStandWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    // Each entry is the control's name, its parent's object name and its rectangle in twips.
    const QList<std::tuple<const char *, const char *, QRect>> layout = {
        {"PushButton6", "Form1", {120, 120, 7800, 405}},
        {"ListView1", "Form1", {120, 630, 7800, 2535}},
        {"PushButton1", "Form1", {120, 3250, 3840, 405}},
        {"PushButton3", "Form1", {4080, 3250, 3840, 405}},
        {"PushButton4", "Form1", {120, 3760, 3840, 405}},
        {"PushButton5", "Form1", {4080, 3760, 3840, 405}},
        {"Frame3", "Form1", {120, 4210, 7800, 1755}},
        {"Frame2", "Form1", {120, 6030, 7800, 2055}},
        {"Frame1", "Form1", {120, 8140, 7800, 825}},
        {"PushButton2", "Form1", {120, 9090, 7800, 405}},
        {"ProgressBar1", "Form1", {120, 9610, 7800, 405}},
        {"Option1", "Frame3", {240, 300, 1695, 255}},
        {"Option2", "Frame3", {240, 650, 1695, 255}},
        {"Option3", "Frame3", {240, 960, 1695, 255}},
        {"Option4", "Frame3", {240, 1320, 1695, 255}},
        {"Text2", "Frame3", {1010, 1282, 375, 330}},
        {"Option5", "Frame3", {2400, 300, 3840, 255}},
        {"Option6", "Frame3", {2400, 650, 3840, 255}},
        {"Option7", "Frame3", {2400, 960, 3840, 255}},
        {"Option8", "Frame3", {2400, 1320, 3840, 255}},
        {"Text3", "Frame3", {3720, 1282, 375, 330}},
        {"Option21", "Frame2", {240, 300, 1515, 255}},
        {"Option22", "Frame2", {240, 650, 1455, 255}},
        {"PushButton8", "Frame2", {6720, 270, 600, 405}},
        {"Frame4", "Frame2", {480, 960, 6840, 885}},
        {"Slider1", "Frame4", {120, 240, 6600, 540}},
        {"Text1", "Frame1", {240, 300, 6660, 345}},
        {"PushButton7", "Frame1", {6960, 300, 600, 345}},
    };
    // Rows are tagged with the control name, which the test reads back through currentDataTag.
    for (const auto &[name, parent, twips] : layout)
        QTest::newRow(name) << QString::fromLatin1(parent) << twips;
}

void MainWindowTest::controlsStandWhereTheLayoutPutsThem()
{
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    Setup setup;
    Form1 &form = setup.open();
    // At 15 twips per pixel, the 8040 by 10140 twip design becomes 536 by 676 pixels.
    QCOMPARE(form.size(), QSize(8040 / 15, 10140 / 15));
    const QWidget *control = setup.control<QWidget>(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(control->parentWidget()->objectName(), parent);
    const QRect at = control->geometry();
    const int got[] = {at.x(), at.y(), at.width(), at.height()};
    const int wanted[] = {twips.x(), twips.y(), twips.width(), twips.height()};
    for (int i = 0; i < 4; ++i) {
        // Pixels are scaled back to twips, and up to 15 twips (one pixel) of rounding is allowed.
        // For example, Text2's left edge of 1010 twips lands at 67 px, which is 1005 twips and
        // within the limit.
        QVERIFY2(std::abs(got[i] * 15 - wanted[i]) <= 15,
                 qPrintable(QStringLiteral("%1 px for %2 twips").arg(got[i]).arg(wanted[i])));
    }
}

// Without a skin the frames and the option buttons in them show the window's white.
void MainWindowTest::framesAndOptionButtonsAreWhiteInside()
{
    Setup setup;
    Form1 &form = setup.open();
    // The window must be shown and exposed before grab paints real pixels.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage window = form.grab().toImage();
    // A line near the bottom, clear of outlines and titles; for an option button the part
    // after its caption.
    for (const char *name : {"Frame1", "Frame2", "Frame3", "Frame4", "Option2", "Option5"}) {
        const QWidget *control = setup.control<QWidget>(QLatin1String(name));
        const QPoint origin = control->mapTo(&form, QPoint(0, 0));
        const bool option = QByteArray(name).startsWith("Option");
        // Frames are sampled 6 px above their bottom edge, from 4 px inside the left edge; option
        // buttons are sampled 3 px above the bottom, over their last 25 px, past the caption.
        // Samples are taken every 5 px, stopping 4 px short of the right edge.
        const int y = origin.y() + control->height() - (option ? 3 : 6);
        for (int x = origin.x() + (option ? control->width() - 25 : 4);
             x < origin.x() + control->width() - 4; x += 5) {
            const QColor colour = window.pixelColor(x, y);
            QVERIFY2(
                colour == QColor(Qt::white),
                qPrintable(QStringLiteral("%1 at %2: %3").arg(name).arg(x).arg(colour.name())));
        }
    }
}

void MainWindowTest::changesAreStoredAtOnce()
{
    // Every change is checked in the file while the window is still open, without closing it
    // first.
    Setup setup;
    setup.open();
    setup.option(6)->click();
    QCOMPARE(setup.stored("Option6"), QStringLiteral("True"));
    QCOMPARE(setup.stored("Option1"), QStringLiteral("False"));

    auto *frame4 = setup.control<QGroupBox>("Frame4");
    // Choosing fixed quality enables Frame4, and going back to Option21 disables it again.
    setup.option(22)->click();
    QVERIFY(frame4->isEnabled());
    QCOMPARE(setup.stored("Option21"), QStringLiteral("False"));
    QCOMPARE(setup.stored("Option22"), QStringLiteral("True"));
    setup.option(21)->click();
    QVERIFY(!frame4->isEnabled());

    // A value set in code also retitles Frame4 and is stored right away.
    setup.control<QSlider>("Slider1")->setValue(100);
    QCOMPARE(frame4->title(), QStringLiteral("100%"));
    QCOMPARE(setup.stored("Slider1"), QStringLiteral("100"));

    // Every keystroke is stored as the text then stands.
    setup.text(1)->clear();
    // After typing "/tm" one key at a time, the stored value matches the text as it stood after
    // the last key.
    QTest::keyClicks(setup.text(1), QStringLiteral("/tm"));
    QCOMPARE(setup.stored("Text1"), QStringLiteral("/tm"));
    setup.text(3)->setText(QStringLiteral("25"));
    QCOMPARE(setup.stored("Text3"), QStringLiteral("25"));
}

void MainWindowTest::zoomFactorIsCheckedOnLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("complains");
    // typed is what Text2 holds before focus leaves it; after is both its text and its stored
    // value afterwards; complains means one message is shown and focus returns.
    QTest::newRow("25") << "25"
                        << "10" << false;
    QTest::newRow("10.5 stays") << "10.5"
                                << "10.5" << false;
    // The rows mark the cap's edge: "10.5" is kept while "10.6", "25" and "100000" become "10";
    // zero and negative values are left alone.
    QTest::newRow("10.6") << "10.6"
                          << "10" << false;
    QTest::newRow("100000") << "100000"
                            << "10" << false;
    QTest::newRow("0 stays") << "0"
                             << "0" << false;
    QTest::newRow("-3 stays") << "-3"
                              << "-3" << false;
    // Empty or non-numeric text is kept as typed, and the user is told it must be numeric.
    QTest::newRow("empty") << ""
                           << "" << true;
    QTest::newRow("letters") << "abc"
                             << "abc" << true;
}

void MainWindowTest::zoomFactorIsCheckedOnLeaving()
{
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(bool, complains);

    Setup setup;
    Form1 &form = setup.open();
    // Focus only moves inside an active window, so the test waits for activation before moving
    // focus from Text2 to Text3, which triggers the check.
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QLineEdit *text2 = setup.text(2);
    text2->setFocus();
    QTRY_VERIFY(text2->hasFocus());
    text2->setText(typed);
    setup.text(3)->setFocus();

    // QTRY retries while events are processed, because the check runs after focus has already left
    // Text2.
    QTRY_COMPARE(text2->text(), after);
    QCOMPARE(setup.stored("Text2"), after);
    if (complains) {
        QCOMPARE(setup.dialogs.shown.size(), 1);
        QCOMPARE(setup.dialogs.shown[0].text, QStringLiteral("Must be a numeric value."));
        QCOMPARE(setup.dialogs.shown[0].title, QStringLiteral("Trovaline"));
        QTRY_VERIFY(text2->hasFocus());
    } else {
        QVERIFY(setup.dialogs.shown.isEmpty());
        QVERIFY(setup.text(3)->hasFocus());
    }
}

void MainWindowTest::choosesTheOutputFolder()
{
    Setup setup;
    Form1 &form = setup.open();
    const QString before = setup.text(1)->text();

    // With no answer queued, the fake chooser returns empty as if cancelled: the prompt and an
    // empty start folder are recorded, and neither Text1 nor LastFolderDot changes.
    form.PushButton7_Click(); // cancelled
    QCOMPARE(setup.dialogs.folderRequests.last(),
             qMakePair(QStringLiteral("Please select folder:"), QString()));
    QCOMPARE(setup.text(1)->text(), before);
    QCOMPARE(setup.stored("LastFolderDot"), QStringLiteral("<missing>"));

    const QString photos = QDir::toNativeSeparators(setup.root.filePath(QStringLiteral("Photos")));
    setup.dialogs.folderAnswers = {photos};
    form.PushButton7_Click();
    // Text1 and its key get the chosen folder plus one separator, while LastFolderDot keeps it
    // without one.
    QCOMPARE(setup.text(1)->text(), photos + QDir::separator());
    QCOMPARE(setup.stored("Text1"), photos + QDir::separator());
    QCOMPARE(setup.stored("LastFolderDot"), photos);

    // The next press starts there, after a restart too; a root keeps its one separator.
    Form1 &again = setup.open();
    // The root path already ends in a separator, so Text1 receives it as is, without a second one.
    setup.dialogs.folderAnswers = {QDir::rootPath()};
    again.PushButton7_Click();
    QCOMPARE(setup.dialogs.folderRequests.last().second, photos);
    QCOMPARE(setup.text(1)->text(), QDir::toNativeSeparators(QDir::rootPath()));
    QVERIFY(setup.dialogs.shown.isEmpty());
}

void MainWindowTest::showsTheInfoMessages()
{
    Setup setup;
    Form1 &form = setup.open();
    // PushButton6 is pressed through a real click and PushButton8 through a direct call; both
    // messages must appear, in that order.
    setup.control<QPushButton>("PushButton6")->click();
    form.PushButton8_Click();
    QCOMPARE(setup.dialogs.texts(),
             (QStringList{"This software currently supports the following image formats: jpg, "
                          "bmp, gif, png, webp, tif, avif.\r\n\r\nIf you need more formats "
                          "added, please contact Team Kestrune at " +
                              Form1::kContactPage,
                          "Smart-Detect will automatically detect the image quality of each "
                          "input JPG file and use this information to create a similar quality "
                          "output JPG file.\r\n\r\nFixed Quality will use the same image "
                          "quality for every output JPG file."}));
    for (const FakeDialogs::Shown &shown : setup.dialogs.shown) {
        QCOMPARE(shown.title, QStringLiteral("Trovaline"));
        QCOMPARE(shown.icon, Dialogs::Icon::None);
    }
    // Both texts are the build's settings.
    QCOMPARE(Form1::kContactPage, QStringLiteral(TROVALINE_CONTACT_PAGE));
    QVERIFY(ApplicationErrorText(QStringLiteral("x"), Form1::kLoadLocation, 100)
                .endsWith(QStringLiteral(TROVALINE_SUPPORT_ADDRESS)));
}

void MainWindowTest::shortensTheApplicationTitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("short") << "Trovaline"
                           << "Trovaline";
    QTest::newRow("exactly 40") << QString(40, 'a') << QString(40, 'a');
    // The first 40 characters are kept. A single 45-character word is cut to 40 as well, and a
    // name of exactly 40 is left alone.
    QTest::newRow("50 in words") << "Trovaline Picture Resizer for Batches of Photo Files"
                                 << "Trovaline Picture Resizer for Batches of";
    QTest::newRow("one long word") << QString(45, 'b') << QString(40, 'b');
}

void MainWindowTest::shortensTheApplicationTitle()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(Form1::SetApplicationTitle(name), title);
}

void MainWindowTest::appliesTheSkinAndPointer()
{
    Setup setup;
    // Without a skin, the window is white and has no style sheet. Entering a push button switches
    // the pointer mode to Custom, but the shape stays an arrow because no cursor file sits beside
    // the program.
    Form1 &plain = setup.open();
    QCOMPARE(plain.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(plain.styleSheet().isEmpty());
    auto *button = setup.control<QPushButton>("PushButton1");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    QCOMPARE(plain.mousePointer(), Form1::MousePointer::Custom);
    QCOMPARE(plain.cursor().shape(), Qt::ArrowCursor); // no hand beside the program

    // A style sheet is written to x/o.cjs and HAND-M.CUR is copied into the program folder;
    // reopening applies the sheet verbatim and sets the window colour to the button colour.
    QDir(setup.program()).mkpath(QStringLiteral("x"));
    const QString sheet = QStringLiteral("QPushButton { color: #123456; }");
    QFile skin(QDir(setup.program()).filePath(QStringLiteral("x/o.cjs")));
    QVERIFY(skin.open(QIODevice::WriteOnly));
    skin.write(sheet.toUtf8());
    skin.close();
    QVERIFY(QFile::copy(QStringLiteral(TROVALINE_RESOURCES "/HAND-M.CUR"),
                        QDir(setup.program()).filePath(QStringLiteral("HAND-M.CUR"))));
    Form1 &skinned = setup.open();
    QVERIFY(setup.dialogs.shown.isEmpty());
    QCOMPARE(skinned.styleSheet(), sheet);
    QCOMPARE(skinned.palette().color(QPalette::Window), skinned.palette().color(QPalette::Button));

    button = setup.control<QPushButton>("PushButton1");
    QApplication::sendEvent(button, &enter);
    QCOMPARE(skinned.mousePointer(), Form1::MousePointer::Custom);
    // With the cursor file present, Custom shows a bitmap cursor; entering an option button
    // returns the pointer to Default.
    QCOMPARE(skinned.cursor().shape(), Qt::BitmapCursor);
    QApplication::sendEvent(setup.option(2), &enter);
    QCOMPARE(skinned.mousePointer(), Form1::MousePointer::Default);
    // The hourglass is never replaced by the rule.
    skinned.setMousePointer(Form1::MousePointer::Busy);
    QApplication::sendEvent(button, &enter);
    QApplication::sendEvent(setup.text(1), &enter);
    QCOMPARE(skinned.mousePointer(), Form1::MousePointer::Busy);
}

void MainWindowTest::errorReportText_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
    // A report is the description, "\r\n", the location, "at line N", "\r\r" and then this
    // request. An empty description still starts with "\r\n".
    const QString request = QStringLiteral("Please email screenshot of this message to ") +
                            QLatin1String(kSupportAddress);
    QTest::newRow("overflow") << "Overflow"
                              << "Overflow\r\nin Velmaro2021/08/31.Form1.PushButton2_Click at "
                                 "line 132\r\r" +
                                     request;
    QTest::newRow("empty description")
        << ""
        << "\r\nin Velmaro2021/08/31.Form1.PushButton2_Click at line 132\r\r" + request;
}

void MainWindowTest::errorReportText()
{
    QFETCH(QString, description);
    QFETCH(QString, expected);
    FakeDialogs dialogs;
    // A single warning box titled "Application Error" carries the whole text.
    ShowApplicationError(dialogs, description, kLocation, 132);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(dialogs.shown[0].text, expected);
    QCOMPARE(dialogs.shown[0].icon, Dialogs::Icon::Warning);
}

void MainWindowTest::trapGoesOnAfterAFailingStep()
{
    FakeDialogs dialogs;
    ErrorTrap trap(applicationErrorReport(dialogs), kLocation);
    QStringList done;
    QVERIFY(!trap.run(132, [] { throw StepFailure(QStringLiteral("Overflow")); }));
    QVERIFY(trap.run(134, [&] { done << "134"; }));
    // A failing test lets the block it guards run.
    QVERIFY(trap.test(162, []() -> bool { throw StepFailure(QStringLiteral("x")); }));
    QVERIFY(!trap.test(164, [] { return false; }));
    QCOMPARE(done, QStringList{"134"});
    QCOMPARE(dialogs.shown.size(), 2);
    QVERIFY(dialogs.shown[0].text.contains(QStringLiteral("PushButton2_Click at line 132")));
    QVERIFY(dialogs.shown[1].text.startsWith(QStringLiteral("x\r\n")));
}

// QTEST_MAIN supplies main and the application object; the moc include is needed because this
// Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
