#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "file_list/file_list.h"
#include "file_list/input_list.h"
#include "file_list/sample_files.h"
#include "files/path_routines.h"
#include "list_helpers.h"
#include "platform/file_names.h"
#include "scripted_pump.h"
#include "settings/settings_store.h"

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("x");
}

// A list as the window has it, with its gestures, over a temporary folder.
struct Window
{
    Window()
    {
        list->setRootIsDecorated(false);
        list->setHeaderLabels({QStringLiteral("JPG File(s)")});
        list->resize(520, 169);
        input = new InputList(
            list.get(),
            {[this](const QString &description, const QString &, int line) {
                 reports.append(QStringLiteral("%1 at %2").arg(description).arg(line));
             },
             pump, [this] { return closing; },
             [this](const InputList::NotAdded &notAdded) { notAddedReports.append(notAdded); },
             [this] { ++pointerMoves; }, root.filePath(QStringLiteral("drag.ico"))});
    }

    QString path(const QString &relative) const { return root.filePath(relative); }
    void show()
    {
        list->show();
        if (!QTest::qWaitForWindowExposed(list.get()))
            qFatal("the list is not shown");
    }

    QStringList items() const { return listTexts(list.get()); }

    void fill(const QStringList &texts) { fillList(list.get(), texts); }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }
    QPoint centreOf(int index) const
    {
        return list->visualItemRect(list->topLevelItem(index)).center();
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(list.get(), &event);
    }

    bool drop(const QList<QUrl> &urls, const QString &text = {})
    {
        return dropOnList(list.get(), urls, text);
    }

    QTemporaryDir root;
    std::unique_ptr<QTreeWidget> list = std::make_unique<QTreeWidget>();
    ScriptedPump pump;
    bool closing = false;
    QStringList reports;
    QList<InputList::NotAdded> notAddedReports;
    int pointerMoves = 0;
    InputList *input = nullptr; // a child of the list
};

const QString kSep = QDir::separator();

} // namespace

// The input list's own rules and gestures, on a list of its own.
class InputListTest : public QObject
{
    Q_OBJECT

private slots:
    void foldsDoubledSeparators_data();
    void foldsDoubledSeparators();
    void admitsWalkedFiles();
    void scrambleRoundTrips_data();
    void scrambleRoundTrips();
    void scrambleWrapsAround();
    void scramblingBreathesOncePerByte();
    void escapesFileNameBytes_data();
    void escapesFileNameBytes();
    void removesItemsUnlessBusy();
    void reordersByDragging();
    void aPressBesideTheItemsDragsNothing();
    void anItemTakenOffMidDragIsNotMoved();
    void draggingNearTheEdgesScrollsOneRowAtATime();
    void dropAddsFilesAndFolderTrees();
};

void InputListTest::foldsDoubledSeparators_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fixed");
    QTest::newRow("doubled after the root") << "//a.jpg"
                                            << "/a.jpg";
    QTest::newRow("doubled inside") << "/home/ann//a.jpg"
                                    << "/home/ann/a.jpg";
    QTest::newRow("run of three becomes two") << "/home///a.jpg"
                                              << "/home//a.jpg";
    QTest::newRow("run of four becomes two") << "/home////a.jpg"
                                             << "/home//a.jpg";
    QTest::newRow("nothing doubled") << "/home/ann/a.jpg"
                                     << "/home/ann/a.jpg";
    QTest::newRow("relative") << "a//b.jpg"
                              << "a/b.jpg";
    QTest::newRow("empty") << ""
                           << "";
}

void InputListTest::foldsDoubledSeparators()
{
    QFETCH(QString, path);
    QFETCH(QString, fixed);
    QCOMPARE(FixPathSeparators(QDir::toNativeSeparators(path)), QDir::toNativeSeparators(fixed));
}

void InputListTest::admitsWalkedFiles()
{
    Window window;
    const QString folder = window.path(QStringLiteral("walked"));
    for (const char *name : {"~lock.jpg", ".hidden.jpg", "plain.jpg", "locked.jpg"})
        touch(folder + kSep + QLatin1String(name));
    QDir().mkpath(folder + kSep + QStringLiteral("sub.jpg"));
    QFile::setPermissions(folder + kSep + QStringLiteral("locked.jpg"), {});
    const bool root = geteuid() == 0; // root opens any file

    for (const char *name :
         {"~lock.jpg", ".hidden.jpg", "plain.jpg", "locked.jpg", "sub.jpg", "missing.jpg"})
        AddWalkedFile(window.list.get(), folder, QLatin1String(name));
    QStringList expected{folder + kSep + ".hidden.jpg", folder + kSep + "plain.jpg"};
    if (root)
        expected.append(folder + kSep + "locked.jpg");
    QCOMPARE(window.items(), expected);
}

void InputListTest::scrambleRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("shorter than the key") << "abc";
    QTest::newRow("the key's length") << "/a/b.jpg";
    QTest::newRow("longer than the key") << "/home/ann/Pictures/Samples/a.jpg|/home/ann/b.jpg";
    QTest::newRow("non-ASCII") << "/home/zoë/Фото/夏 🌸.jpg";
    QTest::newRow("every byte") << [] {
        QString all;
        for (char32_t c = 1; c < 0x800; ++c)
            all.append(QChar(c));
        return all;
    }();
}

void InputListTest::scrambleRoundTrips()
{
    QFETCH(QString, text);
    const QString scrambled = ScrambleText(text, kSampleKey);
    QCOMPARE(scrambled.size(), text.toUtf8().size());
    QCOMPARE(UnscrambleText(scrambled, kSampleKey), text);
    // The stored form survives the settings file.
    QTemporaryDir dir;
    SettingsStore(dir.filePath("s.ini")).SaveSetting(QStringLiteral("Snapshot"), scrambled);
    QCOMPARE(SettingsStore(dir.filePath("s.ini")).GetSetting(QStringLiteral("Snapshot"), {}),
             scrambled);
}

// With the key "é" (bytes 195 and 169): "<" is 60, and 60 + 195 = 255 stays; "=" gives 256,
// which wraps to 1. A sum of 510 cannot occur: no UTF-8 byte is 255.
void InputListTest::scrambleWrapsAround()
{
    const QString key = QStringLiteral("é");
    QCOMPARE(ScrambleText(QStringLiteral("<"), key), QString(QChar(255)));
    QCOMPARE(ScrambleText(QStringLiteral("="), key), QString(QChar(1)));
    QCOMPARE(ScrambleText(QStringLiteral("=="), key), QString(QChar(1)) + QChar(61 + 169 - 0));
    for (const QString &text : {QStringLiteral("<"), QStringLiteral("="), QStringLiteral("==")})
        QCOMPARE(UnscrambleText(ScrambleText(text, key), key), text);
    QCOMPARE(ScrambleText(QStringLiteral("ab"), kSampleKey),
             QString(QChar(97 + 109)) + QChar(98 + 105));
    // Longer than the key, which starts again at its first letter for the ninth byte. The
    // bytes of "/a/été.jpg" plus those of "mirelwax" (m 109, i 105, r 114, e 101, l 108,
    // w 119, a 97, x 120), less 255 above 255:
    //   "/" 47+109=156   "a" 97+105=202   "/" 47+114=161   "é" 195+101=296-255=41, 169+108=22
    //   "t" 116+119=235  "é" 195+97=37, 169+120=34       "." 46+109=155   "j" 106+105=211
    //   "p" 112+114=226  "g" 103+101=204
    QString expected;
    for (int code : {156, 202, 161, 41, 22, 235, 37, 34, 155, 211, 226, 204})
        expected.append(QChar(code));
    QCOMPARE(ScrambleText(QStringLiteral("/a/été.jpg"), kSampleKey), expected);
    QCOMPARE(UnscrambleText(expected, kSampleKey), QStringLiteral("/a/été.jpg"));
    try {
        ScrambleText(QString(40000, 'a'), kSampleKey);
        QFAIL("a text over 32767 bytes was scrambled");
    } catch (const StepFailure &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Overflow"));
    }
}

// The sample record lets the window breathe once per byte, through the pump it is given only.
void InputListTest::scramblingBreathesOncePerByte()
{
    ScriptedPump pump;
    pump.realEvents = false;
    const QString text = QStringLiteral("/a/été.jpg"); // 12 bytes
    const QString scrambled = ScrambleText(text, kSampleKey, &pump);
    QCOMPARE(pump.count, 12);
    QCOMPARE(UnscrambleText(scrambled, kSampleKey, &pump), text);
    QCOMPARE(pump.count, 24);
    QCOMPARE(ScrambleText(text, kSampleKey), scrambled); // no pump: none
}

void InputListTest::escapesFileNameBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shown");
    QTest::newRow("valid") << QByteArray("caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg") << true
                           << QString::fromUtf8("caf\u00e9 \U0001f4f7.jpg");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.jpg") << false
                                  << QStringLiteral("caf\\xe9.jpg");
    QTest::newRow("cut short") << QByteArray("a\xe2\x82") << false << QStringLiteral("a\\xe2\\x82");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false << QStringLiteral("\\xc0\\xaf");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false
                               << QStringLiteral("\\xed\\xa0\\x80");
    QTest::newRow("controls") << QByteArray("a\nb\tc\x1b\x7f\xc2\x85\\") << true
                              << QStringLiteral("a\\nb\\tc\\x1b\\x7f\\u0085\\\\");
}

void InputListTest::escapesFileNameBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, shown);
    QCOMPARE(IsValidFileNameBytes(bytes), valid);
    QCOMPARE(EscapedFileName(bytes), shown);
}

void InputListTest::removesItemsUnlessBusy()
{
    Window window;
    window.key(Qt::Key_Delete); // empty list: nothing
    window.fill({"a", "b", "c", "d"});
    window.list->setCurrentItem(window.list->topLevelItem(1));
    window.key(Qt::Key_Delete);
    QCOMPARE(window.items(), (QStringList{"a", "c", "d"}));
    window.list->setCurrentItem(window.list->topLevelItem(0));
    window.key(Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(window.items(), (QStringList{"c", "d"}));
    window.list->setCurrentItem(window.list->topLevelItem(1));
    window.mouse(QEvent::MouseButtonDblClick, window.centreOf(1));
    QCOMPARE(window.items(), QStringList{"c"});

    {
        // Held by a run and a folder walk at once: the walk ending lifts only its own hold.
        const InputList::RemovalHold run(*window.input);
        {
            const InputList::RemovalHold walk(*window.input);
            window.list->setCurrentItem(window.list->topLevelItem(0));
            window.key(Qt::Key_Delete);
        }
        window.mouse(QEvent::MouseButtonDblClick, window.centreOf(0));
        window.input->clear();
        QCOMPARE(window.items(), QStringList{"c"});
    }
    window.input->clear();
    QVERIFY(window.items().isEmpty());
}

void InputListTest::reordersByDragging()
{
    Window window;
    window.show(); // the viewport takes its real size
    window.fill({"a", "b", "c", "c"});

    // Press on "a", move over "c": the two change places, and the text keeps travelling.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(0));
    window.mouse(QEvent::MouseMove, window.centreOf(2));
    QCOMPARE(window.items(), (QStringList{"c", "b", "a", "c"}));
    QCOMPARE(window.list->currentItem(), window.list->topLevelItem(2));
    window.mouse(QEvent::MouseMove, window.centreOf(1));
    QCOMPARE(window.items(), (QStringList{"c", "a", "b", "c"}));
    // Equal texts never exchange; an empty part of the list changes nothing.
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(1));
    window.mouse(QEvent::MouseButtonPress, window.centreOf(0), Qt::RightButton);
    window.mouse(QEvent::MouseMove, window.centreOf(3));
    window.mouse(QEvent::MouseMove, QPoint(5, window.list->viewport()->height() - 3));
    QCOMPARE(window.items(), (QStringList{"c", "a", "b", "c"}));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(3), Qt::RightButton);

    // After an equal text the dragged item still travels to the next different one.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(3));
    window.mouse(QEvent::MouseMove, window.centreOf(0));
    QCOMPARE(window.items(), (QStringList{"c", "a", "b", "c"}));
    window.mouse(QEvent::MouseMove, window.centreOf(2));
    QCOMPARE(window.items(), (QStringList{"c", "a", "c", "b"}));
    QCOMPARE(window.list->currentItem(), window.list->topLevelItem(2));
    window.mouse(QEvent::MouseMove, window.centreOf(1));
    QCOMPARE(window.items(), (QStringList{"c", "c", "a", "b"}));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(1));
    window.list->clear();
    window.fill({"c", "a", "b", "c"});

    // Moving without a press reorders nothing.
    window.mouse(QEvent::MouseMove, window.centreOf(1));
    QCOMPARE(window.items(), (QStringList{"c", "a", "b", "c"}));

    // A removed item is never dragged: the press below lands on no item.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(1));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(1));
    window.key(Qt::Key_Delete);
    QCOMPARE(window.items(), (QStringList{"c", "b", "c"}));
    window.mouse(QEvent::MouseButtonPress, QPoint(5, window.list->viewport()->height() - 3));
    window.mouse(QEvent::MouseMove, window.centreOf(1));
    QCOMPARE(window.items(), (QStringList{"c", "b", "c"}));
}

void InputListTest::aPressBesideTheItemsDragsNothing()
{
    Window window;
    window.show();
    window.fill({"a", "b", "c"});
    const QPoint beside(5, window.list->viewport()->height() - 3);
    QVERIFY(!window.list->itemAt(beside));

    // "b" was clicked earlier; presses of either button below the items move nothing.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(1));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(1));
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        window.mouse(QEvent::MouseButtonPress, beside, button);
        window.mouse(QEvent::MouseMove, window.centreOf(0));
        window.mouse(QEvent::MouseMove, window.centreOf(2));
        window.mouse(QEvent::MouseButtonRelease, window.centreOf(2), button);
        QCOMPARE(window.items(), (QStringList{"a", "b", "c"}));
    }
}

// The dragged item moves one row per step; near the top and bottom edges each step also
// scrolls by one item, so the next row comes under the pointer. The others keep their order.
void InputListTest::draggingNearTheEdgesScrollsOneRowAtATime()
{
    Window window;
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many.append(QStringLiteral("item %1").arg(i, 2, 10, QLatin1Char('0')));
    window.fill(many);
    window.show(); // the viewport takes its real size
    QTreeWidget *list = window.list.get();
    const int height = list->viewport()->height();
    const int row = list->visualItemRect(list->topLevelItem(0)).height();
    auto topRow = [&] { return list->indexOfTopLevelItem(list->itemAt(QPoint(5, 1))); };
    auto draggedAt = [&] { return int(window.items().indexOf(QStringLiteral("item 05"))); };
    auto othersInOrder = [&] {
        QStringList rest = window.items();
        rest.removeOne(QStringLiteral("item 05"));
        QStringList expected = many;
        expected.removeOne(QStringLiteral("item 05"));
        return rest == expected;
    };

    // Down through the middle rows: no scrolling.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(5));
    int at = 5;
    while (window.centreOf(at + 1).y() < height - row) {
        window.mouse(QEvent::MouseMove, window.centreOf(++at));
        QCOMPARE(draggedAt(), at);
        QCOMPARE(topRow(), 0);
    }
    // Held in the bottom band: one row and one item of scrolling per step.
    for (int step = 1; step <= 6; ++step) {
        const int top = topRow();
        window.mouse(QEvent::MouseMove, QPoint(5, height - 2));
        QCOMPARE(draggedAt(), at + 1);
        QCOMPARE(topRow(), top + 1);
        ++at;
    }
    QVERIFY(othersInOrder());

    // Back up through the rows in view, then held in the top band.
    while (window.centreOf(at - 1).y() >= row) {
        const int top = topRow();
        window.mouse(QEvent::MouseMove, window.centreOf(--at));
        QCOMPARE(draggedAt(), at);
        QCOMPARE(topRow(), top);
    }
    while (topRow() > 0) {
        const int top = topRow();
        window.mouse(QEvent::MouseMove, QPoint(5, 1));
        QCOMPARE(draggedAt(), at - 1);
        QCOMPARE(topRow(), top - 1);
        --at;
    }
    // At the first item nothing scrolls any more.
    window.mouse(QEvent::MouseMove, QPoint(5, 1));
    window.mouse(QEvent::MouseMove, QPoint(5, 1));
    QCOMPARE(draggedAt(), 0);
    QCOMPARE(topRow(), 0);
    QVERIFY(othersInOrder());
    window.mouse(QEvent::MouseButtonRelease, QPoint(5, 1));
}

void InputListTest::dropAddsFilesAndFolderTrees()
{
    Window window;
    const QString a = window.path(QStringLiteral("A"));
    const QString b = window.path(QStringLiteral("B"));
    for (const QString &file : {a + "/x.txt", a + "/sub/y.jpg", a + "/~skip.jpg", b + "/z.jpg"})
        touch(file);
    const QString loose = a + kSep + QStringLiteral("~loose.jpg");
    touch(loose);

    QVERIFY(!window.drop({}, QStringLiteral("just text")));
    QVERIFY(!window.drop({QUrl(QStringLiteral("https://example.com/a.jpg"))}));
    QVERIFY(window.items().isEmpty());

    QVERIFY(window.drop(
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b + kSep), QUrl::fromLocalFile(loose)}));
    // Folder trees skip "~" names; a file dropped by itself is taken as it is.
    QCOMPARE(window.items(),
             (QStringList{a + kSep + "x.txt", a + kSep + "sub/y.jpg", b + kSep + "z.jpg", loose}));
}

// However an item leaves the list while it is pressed, the drag forgets it instead of writing
// through a dangling item.
void InputListTest::anItemTakenOffMidDragIsNotMoved()
{
    Window window;
    window.show();
    window.fill({"a", "b", "c"});
    window.mouse(QEvent::MouseButtonPress, window.centreOf(1));
    delete window.list->topLevelItem(1); // as any other code might
    window.mouse(QEvent::MouseMove, window.centreOf(0));
    window.mouse(QEvent::MouseMove, window.centreOf(1));
    QCOMPARE(window.items(), (QStringList{"a", "c"}));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(1));

    // Rows added above it meanwhile move it, and the drag goes on with it.
    window.mouse(QEvent::MouseButtonPress, window.centreOf(1));
    window.list->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{"new"}));
    window.mouse(QEvent::MouseMove, window.centreOf(0));
    QCOMPARE(window.items(), (QStringList{"c", "a", "new"}));
    window.mouse(QEvent::MouseButtonRelease, window.centreOf(0));
}

QTEST_MAIN(InputListTest)
#include "input_list_test.moc"
