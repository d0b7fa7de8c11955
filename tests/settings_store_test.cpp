#include <QDir>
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
};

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
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    SettingsStore(ini).SaveSetting(QStringLiteral("Text1"), value);
    QCOMPARE(SettingsStore(ini).GetSetting(QStringLiteral("Text1"), QStringLiteral("x")), value);
    QCOMPARE(SettingsStore(ini).GetSetting(QStringLiteral("Text2"), QStringLiteral("8")),
             QStringLiteral("8"));
}

// -1 marks a value that cannot be converted.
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

void SettingsStoreTest::settingsConversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, expected);
    try {
        const int got = kind == QLatin1String("flag") ? int(SettingsStore::toFlag(text))
                                                      : SettingsStore::toWholeNumber(text);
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
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString earlier = dir.filePath(QStringLiteral("Kestrune/Trovaline.ini"));
    {
        QSettings old(earlier, QSettings::IniFormat);
        old.setValue(QStringLiteral("Option6"), QStringLiteral("True"));
        old.setValue(QStringLiteral("Text1"), QStringLiteral("/srv/out/"));
    }
    {
        SettingsStore store;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        QCOMPARE(store.fileName(), dir.filePath(QStringLiteral("Kestrune/Trovaline.conf")));
#endif
        QCOMPARE(store.GetSetting(QStringLiteral("Option6"), QStringLiteral("0")),
                 QStringLiteral("True"));
        QCOMPARE(store.GetSetting(QStringLiteral("Text1"), {}), QStringLiteral("/srv/out/"));
        store.SaveSetting(QStringLiteral("Option6"), QStringLiteral("False"));
    }
    QVERIFY(QFileInfo::exists(earlier));
    SettingsStore again;
    QCOMPARE(again.GetSetting(QStringLiteral("Option6"), QStringLiteral("0")),
             QStringLiteral("False"));
}

QTEST_MAIN(SettingsStoreTest)
#include "settings_store_test.moc"
