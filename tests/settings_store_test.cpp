/*
 * Checks the settings store against files in throwaway folders: text values must survive a write
 * and a fresh read, stored text must convert to flags and slider numbers or fail with "Type
 * mismatch", missing keys must give their defaults without touching the disk, and written values
 * must keep their text form. The default store is checked on Qt's native location with an earlier
 * INI file carried over into it. A file written by earlier versions must read as it was and stay
 * byte for byte the same after every value is written back.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "platform/error_trap.h"
#include "settings/settings_store.h"

class SettingsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void settingsConversions_data();
    void settingsConversions();
    void storeIsNativeAndKeepsEarlierChoices();
    void missingKeysReadTheirDefaults();
    void valuesAreWrittenAsBefore();
    void aFileOfEarlierVersionsIsReadAndWrittenUnchanged();
};

namespace {

// Reads the whole file. qFatal stops the whole run when the file cannot be opened, since the byte
// comparison that follows would be meaningless.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

// Each row is a text that a settings file could mangle: separators, quoting, escapes, a new line,
// non-ASCII letters, and a leading '@', which QSettings uses for its own encoded values.
void SettingsStoreTest::settingsRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << "";
    QTest::newRow("path") << "/home/ann/Pictures/out/";
    QTest::newRow("comma") << "/home/ann/a,b/";
    QTest::newRow("quotes and blanks") << "  \"quoted\" and 'single' ";
    QTest::newRow("non-ASCII") << "/home/zoë/Фото/夏/";
    QTest::newRow("at sign first") << "@Variant(x)";
    QTest::newRow("backslashes and semicolon") << "C:\\Out\\;x=1";
    QTest::newRow("new line") << "a\nb";
}

void SettingsStoreTest::settingsRoundTrip()
{
    QFETCH(QString, value);
    // The store is built anew for each step, so the value must come back from the file, not from
    // the first store's memory.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    SettingsStore(ini).write(setting::Text1, value);
    QCOMPARE(SettingsStore(ini).read(setting::Text1), value);
    // Text2 was never written, so it must still read its default "8"; writing one key leaves the
    // others alone.
    QCOMPARE(SettingsStore(ini).read(setting::Text2), QStringLiteral("8"));
}

// -1 marks a value that cannot be converted. Numbers are read as the slider's key.
void SettingsStoreTest::settingsConversions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("True") << "flag"
                          << "True" << 1;
    QTest::newRow("TRUE") << "flag"
                          << "TRUE" << 1;
    QTest::newRow("false") << "flag"
                           << "false" << 0;
    QTest::newRow("-1") << "flag"
                        << "-1" << 1;
    QTest::newRow("0") << "flag"
                       << "0" << 0;
    QTest::newRow("0.4") << "flag"
                         << "0.4" << 1;
    QTest::newRow("yes") << "flag"
                         << "yes" << -1;
    QTest::newRow("empty flag") << "flag"
                                << "" << -1;
    QTest::newRow("85") << "number"
                        << "85" << 85;
    QTest::newRow("84.5 to even") << "number"
                                  << "84.5" << 84;
    QTest::newRow("85.5 to even") << "number"
                                  << "85.5" << 86;
    QTest::newRow("blanks") << "number"
                            << " 40 " << 40;
    QTest::newRow("letters") << "number"
                             << "high" << -1;
}

// The raw text goes in under Slider1's name. A "flag" row converts it with toFlag, and a "number"
// row reads it back through the slider's key. By the data, "84.5" gives 84 and "85.5" gives 86.
void SettingsStoreTest::settingsConversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, expected);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    store.SaveSetting(QLatin1String(setting::Slider1.name), text);
    // A row expecting -1 must throw StepFailure. If the conversion returns instead, the QVERIFY2
    // fails the row.
    try {
        const int got = kind == QLatin1String("flag") ? int(SettingsStore::toFlag(text))
                                                      : store.read(setting::Slider1);
        QVERIFY2(expected != -1, "no failure raised");
        QCOMPARE(got, expected);
    } catch (const StepFailure &e) {
        QCOMPARE(expected, -1);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Type mismatch"));
    }
}

// The user's own store is Qt's native one; choices of the earlier INI file are carried over
// once and the old file is kept.
void SettingsStoreTest::storeIsNativeAndKeepsEarlierChoices()
{
    QTemporaryDir dir;
    // Both the native and the INI user locations point into the temporary folder, so the
    // default-constructed stores below use only files made here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString earlier = dir.filePath(QStringLiteral("Kestrune/Trovaline.ini"));
    {
        QSettings old(earlier, QSettings::IniFormat);
        old.setValue(QStringLiteral("Option6"), QStringLiteral("True"));
        old.setValue(QStringLiteral("Text1"), QStringLiteral("/srv/out/"));
    }
    {
        // Built with no path, the store opens the native store. On Unix other than macOS that is a
        // .conf file beside the earlier INI.
        SettingsStore store;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        QCOMPARE(store.fileName(), dir.filePath(QStringLiteral("Kestrune/Trovaline.conf")));
#endif
        QCOMPARE(store.GetSetting(QStringLiteral("Option6"), QStringLiteral("0")),
                 QStringLiteral("True"));
        QCOMPARE(store.GetSetting(QStringLiteral("Text1"), {}), QStringLiteral("/srv/out/"));
        // "False" goes into the native store. The second store must read it, not the INI's "True",
        // so the carry-over happens only once, and the earlier file must still exist.
        store.SaveSetting(QStringLiteral("Option6"), QStringLiteral("False"));
    }
    QVERIFY(QFileInfo::exists(earlier));
    SettingsStore again;
    QCOMPARE(again.GetSetting(QStringLiteral("Option6"), QStringLiteral("0")),
             QStringLiteral("False"));
}

// Nothing is ever written here. The defaults: Option1 is the only scale option on, Option21 on,
// Option22 off, Slider1 85.
void SettingsStoreTest::missingKeysReadTheirDefaults()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    const SettingsStore store(ini);
    for (const setting::Flag &option : setting::kScaleOptions)
        QCOMPARE(store.read(option), option.name == QLatin1String("Option1"));
    QVERIFY(store.read(setting::Option21));
    QVERIFY(!store.read(setting::Option22));
    QCOMPARE(store.read(setting::Slider1), 85);
    const QList<QPair<setting::Text, QString>> texts = {
        {setting::Text1, ""},         {setting::Text2, "8"},     {setting::Text3, "8"},
        {setting::LastFolderDot, ""}, {setting::LastFolder, ""}, {setting::Extension, "jpg"},
        {setting::Snapshot, ""},
    };
    for (const auto &[key, value] : texts) {
        QCOMPARE(store.read(key), value);
        // A default is returned, not stored, so contains stays false.
        QVERIFY(!store.contains(key));
    }
    QVERIFY(!QFileInfo::exists(ini)); // reading never writes
}

// Booleans must be stored as "True" or "False" and numbers as plain decimal text, as the
// GetSetting checks show.
void SettingsStoreTest::valuesAreWrittenAsBefore()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    store.write(setting::Option5, true);
    store.write(setting::Option1, false);
    store.write(setting::Slider1, 7);
    // An empty text is stored as a value. The reads below show it beats the default.
    store.write(setting::Text1, QString());
    QCOMPARE(store.GetSetting(QStringLiteral("Option5"), {}), QStringLiteral("True"));
    QCOMPARE(store.GetSetting(QStringLiteral("Option1"), {}), QStringLiteral("False"));
    QCOMPARE(store.GetSetting(QStringLiteral("Slider1"), {}), QStringLiteral("7"));
    // An emptied output folder stays empty: the default is for a missing key only.
    QVERIFY(store.contains(setting::Text1));
    QCOMPARE(store.read(setting::Text1), QString());
    QVERIFY(store.read(setting::Option5));
    QVERIFY(!store.read(setting::Option1));
}

// A file the program wrote before the keys were declared in one table: every value reads as
// it was, and writing each back leaves the file byte for byte as it was.
void SettingsStoreTest::aFileOfEarlierVersionsIsReadAndWrittenUnchanged()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Trovaline.conf"));
    // The data file is copied so that the writes below never change the test data.
    QVERIFY(QFile::copy(QStringLiteral(TROVALINE_TEST_DATA "/settings/Trovaline.conf"), ini));
    const QByteArray before = contentOf(ini);
    {
        // The scope ends the store before the bytes are compared, so anything it still holds is
        // written out first.
        SettingsStore store(ini);
        for (const setting::Flag &option : setting::kScaleOptions)
            QCOMPARE(store.read(option), option.name == QLatin1String("Option8"));
        QVERIFY(!store.read(setting::Option21));
        QVERIFY(store.read(setting::Option22));
        QCOMPARE(store.read(setting::Slider1), 40);
        QCOMPARE(store.read(setting::Text1), QStringLiteral("/srv/Fotos, große/\"x\";=@"));
        QCOMPARE(store.read(setting::Text2), QStringLiteral("3,5"));
        QCOMPARE(store.read(setting::Text3), QStringLiteral("5"));
        QCOMPARE(store.read(setting::LastFolderDot), QStringLiteral("/srv/ausgabe [alt]"));
        QCOMPARE(store.read(setting::LastFolder), QStringLiteral("/nowhere/äöü"));
        QCOMPARE(store.read(setting::Extension), QStringLiteral("png"));
        const QString snapshot = store.read(setting::Snapshot);
        // One character per byte of the record's UTF-8 (two samples in a folder whose name has
        // a comma and Cyrillic letters).
        QCOMPARE(snapshot.size(), 115);
        QCOMPARE(snapshot.first(3), QStringLiteral("\u009c\u00dd\u00df"));

        // Every key is written back with the value just read. An unchanged value must leave the
        // file's bytes exactly as they were.
        for (const setting::Flag &option : setting::kScaleOptions)
            store.write(option, store.read(option));
        store.write(setting::Option21, store.read(setting::Option21));
        store.write(setting::Option22, store.read(setting::Option22));
        store.write(setting::Slider1, store.read(setting::Slider1));
        for (const setting::Text &key :
             {setting::Text1, setting::Text2, setting::Text3, setting::LastFolderDot,
              setting::LastFolder, setting::Extension, setting::Snapshot})
            store.write(key, store.read(key));
    }
    QCOMPARE(contentOf(ini), before);
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
