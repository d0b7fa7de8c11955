#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "fake_dialogs.h"
#include "file_list/file_list.h"
#include "file_list/sample_files.h"
#include "files/folder_walk.h"
#include "files/path_routines.h"
#include "list_helpers.h"
#include "main_window/error_report.h"
#include "main_window/main_window.h"
#include "main_window/start_paths.h"
#include "platform/file_names.h"
#include "settings/settings_store.h"

namespace {

QString dataFile(const QString &name)
{
    return QStringLiteral(TROVALINE_TEST_DATA "/") + name;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("x");
}

// Files and folders named by bytes, which need not be valid UTF-8; Qt cannot list such names,
// so a temporary folder holding them is emptied by hand.
QList<QByteArray> madeByBytes;
struct RemoveMadeByBytes
{
    ~RemoveMadeByBytes()
    {
        while (!madeByBytes.isEmpty())
            std::remove(madeByBytes.takeLast().constData());
    }
};

void touchBytes(const QByteArray &path)
{
    madeByBytes.append(path);
    FILE *file = std::fopen(path.constData(), "w");
    if (!file || std::fputs("x", file) < 0 || std::fclose(file) != 0)
        qFatal("cannot write %s", path.toHex().constData());
}
void makeFolderBytes(const QByteArray &path)
{
    madeByBytes.append(path);
    if (mkdir(path.constData(), 0700) != 0)
        qFatal("cannot make %s", path.toHex().constData());
}
QUrl urlOfBytes(const QByteArray &path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

// A window over a temporary program folder and store.
struct Window
{
    Window()
    {
        QDir(root.path()).mkpath(QStringLiteral("program"));
        open();
    }

    QString program() const { return root.filePath(QStringLiteral("program")); }
    QString path(const QString &relative) const { return root.filePath(relative); }

    Form1 &open()
    {
        form.reset();
        settings = std::make_unique<SettingsStore>(root.filePath(QStringLiteral("s.ini")));
        Form1::Environment environment = Form1::environmentWith(program(), root.path());
        environment.openFolder = [this](const QString &folder) { opened.append(folder); };
        form = std::make_unique<Form1>(dialogs, *settings, environment);
        list = form->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
        return *form;
    }

    QStringList items() const { return listTexts(list); }

    void fill(const QStringList &texts) { fillList(list, texts); }

    bool drop(const QList<QUrl> &urls, const QString &text = {})
    {
        return dropOnList(list, urls, text);
    }

    QTemporaryDir root;
    FakeDialogs dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Form1> form;
    QTreeWidget *list = nullptr;
    QStringList opened;
};

const QString kSep = QDir::separator();

} // namespace

class FileListTest : public QObject
{
    Q_OBJECT

private slots:
    void addsFilesPickedInTheDialog();
    void walksAFolderLevelByLevel();
    void walkAdmits_data();
    void walkAdmits();
    void walkStopsDescendingAt260Characters();
    void closingEndsAWalkOrADrop_data();
    void closingEndsAWalkOrADrop();
    void walkFollowsTheExtension();
    void namesThatAreNotUtf8AreNamedNotLost();
    void pathsGivenAtStartGoInAsADrop();
    void startArgumentsAreReadAsBytes_data();
    void startArgumentsAreReadAsBytes();
    void clearListWaitsForTheRemovalHold();
    void loadsTheRecordedSamples();
};

void FileListTest::addsFilesPickedInTheDialog()
{
    Window window;
    FakeDialogs &dialogs = window.dialogs;
    dialogs.fileAnswers = {
        {}, {{"/pics//one.jpg"}, false}, {{"/pics//a.jpg", "/pics//b.jpg"}, false}, {{}, true}};
    for (int i = 0; i < 4; ++i)
        window.form->PushButton1_Click();
    QCOMPARE(
        dialogs.fileRequests.first(),
        qMakePair(QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files"),
                  QStringLiteral("JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|All Pictures "
                                 "(*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.webp;*.tif;*.tiff;*.avif)|"
                                 "*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.webp;*.tif;*.tiff;*.avif")));
    // One file stands as picked; several are folded.
    QCOMPARE(window.items(), (QStringList{"/pics//one.jpg", "/pics/a.jpg", "/pics/b.jpg"}));
    QCOMPARE(dialogs.texts(), QStringList{"You've selected too many files to add.\r\rPlease try "
                                          "adding via the \"Add All\" button."});
    // The same file twice stands twice.
    dialogs.fileAnswers = {{{"/pics//one.jpg"}, false}};
    window.form->PushButton1_Click();
    QCOMPARE(window.items().count("/pics//one.jpg"), 2);
}

void FileListTest::walksAFolderLevelByLevel()
{
    Window window;
    const QString tree = window.path(QStringLiteral("tree"));
    for (const char *file : {"a.jpg", "b.txt", "~temp.jpg", "A/c.jpg", "A/A1/d.jpg", "B/e.jpg",
                             "B/B1/B2/f.jpg", "bad?name/x.jpg", "ctl\x01name/y.jpg"})
        touch(tree + kSep + QString::fromUtf8(file));
    // A link back to the top would repeat the tree until paths reach 260 characters.
    QVERIFY(QFile::link(tree, tree + kSep + QStringLiteral("A/A1/up")));
    QVERIFY(QFile::link(tree + kSep + "B", tree + kSep + QStringLiteral("A/toB")));
    // Unreadable folders drop out without a word (root reads everything).
    touch(tree + kSep + QStringLiteral("C/g.jpg"));
    QFile::setPermissions(tree + kSep + QStringLiteral("C"), {});

    window.dialogs.textAnswers = {QStringLiteral("*")};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    QFile::setPermissions(tree + kSep + QStringLiteral("C"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList expected;
    for (const char *file : {"a.jpg", "b.txt", "A/c.jpg", "B/e.jpg"})
        expected.append(tree + kSep + QString::fromUtf8(file));
    if (geteuid() == 0)
        expected.append(tree + kSep + "C/g.jpg");
    for (const char *file : {"A/A1/d.jpg", "B/B1/B2/f.jpg"})
        expected.append(tree + kSep + QString::fromUtf8(file));
    QCOMPARE(window.items(), expected);
    QVERIFY(window.dialogs.shown.size() == 1); // the prompt only
    QCOMPARE(window.dialogs.shown[0].text,
             QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                            "files, doc for all doc files, etc.)"));
    QCOMPARE(window.settings->GetSetting("LastFolder", {}), tree);
    QCOMPARE(window.form->mousePointer(), Form1::MousePointer::Default);
}

// Entries are files to make, or "link -> target" for a link to a folder; expected in list order.
void FileListTest::walkAdmits_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("hidden files and hidden folders")
        << QStringList{"a.jpg", ".h.jpg", ".hid/b.jpg", ".hid/.c.jpg"} << "jpg"
        << QStringList{".h.jpg", "a.jpg", ".hid/.c.jpg", ".hid/b.jpg"};
    QTest::newRow("*.* admits names without a dot")
        << QStringList{"README", "a.jpg", "sub/Makefile"} << "*"
        << QStringList{"a.jpg", "README", "sub/Makefile"};
    QTest::newRow("DEL in a folder name") << QStringList{"a.jpg", "ok/b.jpg", "del\x7fname/c.jpg"}
                                          << "jpg" << QStringList{"a.jpg", "ok/b.jpg"};
    QTest::newRow("link sorting before its folder")
        << QStringList{"zfolder/a.jpg", "alink -> zfolder"} << "jpg" << QStringList{"alink/a.jpg"};
    QTest::newRow("link sorting after its folder")
        << QStringList{"afolder/a.jpg", "zlink -> afolder"} << "jpg"
        << QStringList{"afolder/a.jpg"};
    QTest::newRow("link to a folder further down")
        << QStringList{"b/deep/x.jpg", "alink -> b/deep"} << "jpg" << QStringList{"alink/x.jpg"};
}

void FileListTest::walkAdmits()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, extension);
    QFETCH(QStringList, expected);

    Window window;
    const QString tree = window.path(QStringLiteral("tree"));
    for (QString entry : std::as_const(entries)) {
        entry.replace(QStringLiteral("\\x7f"), QString(QChar(127)));
        const QString link = entry.section(QStringLiteral(" -> "), 0, 0);
        const QString target = entry.section(QStringLiteral(" -> "), 1);
        if (target.isEmpty())
            touch(tree + kSep + entry);
        else
            QVERIFY(QFile::link(tree + kSep + target, tree + kSep + link));
    }
    window.dialogs.textAnswers = {extension};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    for (QString &file : expected)
        file = tree + kSep + file;
    QCOMPARE(window.items(), expected);
}

// A folder whose path, with its separator, has 260 characters or more is listed but not
// entered: its own files are added, its subfolders are not read.
void FileListTest::walkStopsDescendingAt260Characters()
{
    Window window;
    const QString tree = window.path(QStringLiteral("long"));
    const qsizetype room = 259 - tree.size() - 2; // tree, separator, name, separator: 259
    QVERIFY(room > 10 && room < 250);
    const QString entered = tree + kSep + QString(room, 'a');        // 259 with its separator
    const QString notEntered = tree + kSep + QString(room + 1, 'b'); // 260
    QCOMPARE(entered.size() + 1, 259);
    for (const QString &file : {entered + "/a.jpg", entered + "/c/c.jpg", entered + "/c/d/d.jpg",
                                notEntered + "/b.jpg", notEntered + "/e/e.jpg"})
        touch(file);

    window.dialogs.textAnswers = {QStringLiteral("jpg")};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    QCOMPARE(window.items(),
             (QStringList{entered + "/a.jpg", notEntered + "/b.jpg", entered + "/c/c.jpg"}));
}

void FileListTest::walkFollowsTheExtension()
{
    Window window;
    const QString tree = window.path(QStringLiteral("tree"));
    for (const char *file : {"a.jpg", "b.JPG", "c.png", "d", "sub/e.jpg"})
        touch(tree + kSep + QString::fromUtf8(file));

    // The default answer is "jpg"; a typed one is stored even when the folder is cancelled.
    window.dialogs.textAnswers = {QStringLiteral("png")};
    window.form->PushButton3_Click();
    QCOMPARE(window.dialogs.textDefaults, QStringList{"jpg"});
    QVERIFY(window.items().isEmpty());
    window.open();
    window.dialogs.textAnswers = {QStringLiteral("jpg")};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    QCOMPARE(window.dialogs.textDefaults.last(), QStringLiteral("png"));
    QCOMPARE(window.items(), (QStringList{tree + kSep + "a.jpg", tree + kSep + "b.JPG",
                                          tree + kSep + "sub/e.jpg"}));
    // The same folder again adds every file again; the dialog starts at the last folder.
    window.dialogs.textAnswers = {QStringLiteral("jpg")};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    QCOMPARE(window.dialogs.folderRequests.last().second, tree);
    QCOMPARE(window.items().size(), 6);
}

// Qt cannot list, open or pass on a name that is not valid UTF-8: every gesture that meets one
// says so, naming it, instead of leaving it out without a word.
void FileListTest::namesThatAreNotUtf8AreNamedNotLost()
{
    Window window;
    const RemoveMadeByBytes removeMadeByBytes;
    const QString tree = window.path(QStringLiteral("tree"));
    touch(tree + kSep + QStringLiteral("ok.jpg"));
    touch(tree + kSep + QStringLiteral("sub/fine.jpg"));
    const QByteArray raw = QFile::encodeName(tree);
    for (const char *name :
         {"/caf\xe9.jpg", "/caf\xe9.txt", "/~caf\xe9.jpg", "/sub/line\n\xff.jpg"})
        touchBytes(raw + name);
    makeFolderBytes(raw + "/sub\xff");
    touchBytes(raw + "/sub\xff/in.jpg");
    const QString reason = QStringLiteral(
        ": the name is not valid UTF-8 (as names made on other systems may be), and this "
        "program can neither open such a name nor pass it to the converter. Rename it to add "
        "it.\r\r");

    // The walk: the files it would have taken and the folder it could not enter.
    window.dialogs.textAnswers = {QStringLiteral("jpg")};
    window.dialogs.folderAnswers = {tree};
    window.form->PushButton3_Click();
    QCOMPARE(window.items(), (QStringList{tree + kSep + "ok.jpg", tree + kSep + "sub/fine.jpg"}));
    QCOMPARE(window.dialogs.shown.size(), 2);
    QCOMPARE(window.dialogs.shown[1].icon, Dialogs::Icon::Warning);
    QCOMPARE(window.dialogs.shown[1].text, "2 files were not added and 1 folder was not searched" +
                                               reason + tree + "/caf\\xe9.jpg\r" + tree +
                                               "/sub/line\\n\\xff.jpg\r" + tree + "/sub\\xff/");

    // A drop: the file and the folder given by such names, beside a good one.
    window.form->PushButton4_Click();
    QVERIFY(window.drop({urlOfBytes(raw + "/caf\xe9.jpg"), QUrl::fromLocalFile(tree + "/ok.jpg"),
                         urlOfBytes(raw + "/sub\xff/")}));
    QCOMPARE(window.items(), QStringList{tree + kSep + "ok.jpg"});
    QCOMPARE(window.dialogs.shown.size(), 3);
    QCOMPARE(window.dialogs.shown[2].text, "1 file was not added and 1 folder was not searched" +
                                               reason + tree + "/caf\\xe9.jpg\r" + tree +
                                               "/sub\\xff/");

    // The dialog spells such a name with U+FFFD (when it offers it at all), which names no
    // file; the good one is added.
    window.form->PushButton4_Click();
    window.dialogs.fileAnswers = {
        {{tree + "/caf" + QChar(QChar::ReplacementCharacter) + ".jpg", tree + "/ok.jpg"}, false}};
    window.form->PushButton1_Click();
    QCOMPARE(window.items(), QStringList{tree + kSep + "ok.jpg"});
    QCOMPARE(window.dialogs.shown.size(), 4);
    // Every such file of the folder that the filter takes is named, "~" ones too: the dialog
    // admits those.
    QCOMPARE(window.dialogs.shown[3].text, "2 files were not added" + reason + tree +
                                               "/caf\\xe9.jpg\r" + tree + "/~caf\\xe9.jpg");

    // Many such names: the box names twenty and counts the rest.
    const QString many = window.path(QStringLiteral("many"));
    QDir().mkpath(many);
    for (int i = 0; i < 25; ++i)
        touchBytes(QFile::encodeName(many) + "/" + QByteArray::number(i + 10) + "\xe9.jpg");
    window.dialogs.textAnswers = {QStringLiteral("jpg")};
    window.dialogs.folderAnswers = {many};
    window.form->PushButton3_Click();
    const QStringList lines = window.dialogs.shown.last().text.split(QLatin1Char('\r'));
    QVERIFY(lines.first().startsWith(QStringLiteral("25 files were not added:")));
    QCOMPARE(lines.size(), 2 + 20 + 1);
    QCOMPARE(lines[2], many + "/10\\xe9.jpg");
    QCOMPARE(lines.last(), QStringLiteral("... and 5 more"));
}

// "Clear List" of the window goes through the list's removal hold.
void FileListTest::clearListWaitsForTheRemovalHold()
{
    Window window;
    window.fill({"a", "b"});
    {
        const InputList::RemovalHold hold(window.form->inputList());
        window.form->PushButton4_Click();
        QCOMPARE(window.items(), (QStringList{"a", "b"}));
    }
    window.form->findChild<QPushButton *>(QStringLiteral("PushButton4"))->click();
    QVERIFY(window.items().isEmpty());
}

void FileListTest::loadsTheRecordedSamples()
{
    Window window;
    const QString samples = window.program() + kSep + QStringLiteral("Samples");
    QDir().mkpath(samples);
    for (const char *name : {"photo_rocket_icc.jpg", "photo_eiffel_512.jpg", "bmp_24bit.bmp"})
        QVERIFY(QFile::copy(dataFile(QLatin1String(name)), samples + kSep + QLatin1String(name)));
    window.open(); // the first start with samples records them
    const QStringList recorded{samples + kSep + "bmp_24bit.bmp",
                               samples + kSep + "photo_eiffel_512.jpg",
                               samples + kSep + "photo_rocket_icc.jpg"};
    const QString stored = window.settings->GetSetting("Snapshot", {});
    QCOMPARE(UnscrambleText(stored, kSampleKey), recorded.join('|'));

    // Files added later are not recorded again; a deleted one is skipped.
    touch(samples + kSep + QStringLiteral("later.jpg"));
    QVERIFY(QFile::remove(samples + kSep + QStringLiteral("photo_rocket_icc.jpg")));
    window.open();
    QCOMPARE(window.settings->GetSetting("Snapshot", {}), stored);

    // An item differing only in letter case does not hold a sample back.
    window.fill({recorded[1].toUpper()});
    window.dialogs.yesNoAnswers = {true, false};
    window.form->PushButton5_Click();
    window.form->PushButton5_Click();
    QCOMPARE(window.items(), (QStringList{recorded[1].toUpper(), recorded[0], recorded[1]}));
    const QString question = QStringLiteral(
        "Would you like this software to open the folder where these sample files are stored (so "
        "that you can view them before working with them)?");
    QCOMPARE(window.dialogs.texts(), (QStringList{question, question}));
    QCOMPARE(window.opened, QStringList{samples + kSep});
}

void FileListTest::closingEndsAWalkOrADrop_data()
{
    QTest::addColumn<bool>("byDrop");
    QTest::newRow("Add All") << false;
    QTest::newRow("dropped folders") << true;
}

// Closing the window during a long walk ends it where it stands, so that the program ends.
void FileListTest::closingEndsAWalkOrADrop()
{
    QFETCH(bool, byDrop);
    Window window;
    window.form->show();
    const QString tree = window.path(QStringLiteral("tree"));
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 5; ++j)
            touch(tree + QStringLiteral("/d%1/e%2/photo.jpg").arg(i).arg(j));
    }
    touch(window.path(QStringLiteral("second/photo.jpg")));
    int pumpsAfterClose = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, window.form.get(), [&] {
        if (window.form->isVisible())
            window.form->close();
        else
            ++pumpsAfterClose;
    });
    closer.start(0);
    if (byDrop) {
        window.drop({QUrl::fromLocalFile(tree),
                     QUrl::fromLocalFile(window.path(QStringLiteral("second")))});
    } else {
        window.dialogs.textAnswers = {QStringLiteral("jpg")};
        window.dialogs.folderAnswers = {tree};
        window.form->PushButton3_Click();
    }
    closer.stop();

    QVERIFY(!window.form->isVisible());
    QCOMPARE(window.items(), QStringList{});
    // A walk of 240 folders pumps hundreds of times; a stopped one at most a few.
    QVERIFY2(pumpsAfterClose < 5, qPrintable(QString::number(pumpsAfterClose)));
    QVERIFY(window.dialogs.shown.size() == (byDrop ? 0 : 1)); // only the extension question
}

// "Open With" from a file manager, or a drop on the launcher: two files and a folder on the
// command line fill the list once the window is up, as a drop of them would (files as they are,
// the folder's whole tree, every extension), and a name that is not UTF-8 is named, not lost.
void FileListTest::pathsGivenAtStartGoInAsADrop()
{
    Window window;
    const RemoveMadeByBytes removeMadeByBytes;
    const QString photos = window.path(QStringLiteral("photos"));
    touch(photos + kSep + QStringLiteral("a.jpg"));
    touch(photos + kSep + QStringLiteral("notes.txt"));
    touch(photos + kSep + QStringLiteral("trip/b.png"));
    touch(photos + kSep + QStringLiteral("trip/~skipped.jpg"));
    touch(photos + kSep + QStringLiteral("trip/deeper/c.gif"));
    const QByteArray raw = QFile::encodeName(photos);
    touchBytes(raw + "/caf\xe9.jpg");

    // As a shell in the photos folder passes them: one relative, one absolute, a folder with a
    // trailing slash, and the name of another system.
    const StartArguments start =
        ReadStartArguments({"a.jpg", raw + "/notes.txt", "trip/", "caf\xe9.jpg"}, raw);
    QVERIFY(start.refused.isEmpty());
    window.form->show();
    window.form->openStartPaths(start.paths);
    QVERIFY(window.items().isEmpty()); // after start-up, not inside it
    QTRY_COMPARE(window.items(),
                 (QStringList{photos + kSep + "a.jpg", photos + kSep + "notes.txt",
                              photos + kSep + "trip/b.png", photos + kSep + "trip/deeper/c.gif"}));
    QCOMPARE(window.dialogs.shown.size(), 1);
    QVERIFY(window.dialogs.shown[0].text.startsWith(QStringLiteral("1 file was not added")));
    QVERIFY(window.dialogs.shown[0].text.endsWith(photos + "/caf\\xe9.jpg"));
}

void FileListTest::startArgumentsAreReadAsBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<QByteArray>>("refused");
    QTest::newRow("relative and absolute")
        << QList<QByteArray>{"a.jpg", "/b/c.jpg", "../d.jpg"}
        << QStringList{"/home/u/a.jpg", "/b/c.jpg", "/home/u/../d.jpg"} << QList<QByteArray>{};
    QTest::newRow("an unknown option is no file")
        << QList<QByteArray>{"-x", "--help", "a.jpg"} << QStringList{"/home/u/a.jpg"}
        << QList<QByteArray>{"-x", "--help"};
    QTest::newRow("after --, a name beginning with -")
        << QList<QByteArray>{"--", "-a.jpg", "--"} << QStringList{"/home/u/-a.jpg", "/home/u/--"}
        << QList<QByteArray>{};
    QTest::newRow("blanks, # and % in names")
        << QList<QByteArray>{"my photo #1 100%.jpg"} << QStringList{"/home/u/my photo #1 100%.jpg"}
        << QList<QByteArray>{};
}

void FileListTest::startArgumentsAreReadAsBytes()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QStringList, paths);
    QFETCH(QList<QByteArray>, refused);
    const StartArguments start = ReadStartArguments(arguments, "/home/u");
    QStringList got;
    for (const QUrl &url : start.paths) {
        QVERIFY(url.isLocalFile());
        got.append(url.toLocalFile());
    }
    QCOMPARE(got, paths);
    QCOMPARE(start.refused, refused);
}

QTEST_MAIN(FileListTest)
#include "file_list_test.moc"
