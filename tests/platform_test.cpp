/*
 * Tests two text helpers from qt_dialogs. qtFileFilter turns filters written as
 * "description|patterns" pairs into Qt's own filter strings. boxText prepares message text by
 * changing Windows line breaks to "\n" and placing a word joiner after each slash and hyphen
 * inside scheme-prefixed addresses, so a message box does not break them across lines.
 */
#include <QTest>

#include "platform/qt_dialogs.h"

class PlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void fileFilterNamesEachPatternOnce_data();
    void fileFilterNamesEachPatternOnce();
    void boxTextKeepsAddressesWhole_data();
    void boxTextKeepsAddressesWhole();
};

void PlatformTest::fileFilterNamesEachPatternOnce_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qtFilter");
    // Semicolons between patterns become spaces, the brackets already in the description are not
    // repeated, and entries are joined with ";;".
    QTest::newRow("patterns named the Windows way") << "JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg"
                                                    << "JPEG Files (*.jpg *.jpeg)";
    QTest::newRow("two entries, the first chosen")
        << "JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|All Pictures (*.jpg;*.webp)|*.jpg;*.webp"
        << "JPEG Files (*.jpg *.jpeg);;All Pictures (*.jpg *.webp)";
    // A description without bracketed patterns gets them appended, even when it has bracketed
    // words of its own.
    QTest::newRow("plain description") << "Pictures|*.png"
                                       << "Pictures (*.png)";
    QTest::newRow("brackets inside the description") << "Pictures (mine) only|*.png"
                                                     << "Pictures (mine) only (*.png)";
}

void PlatformTest::fileFilterNamesEachPatternOnce()
{
    QFETCH(QString, filter);
    QFETCH(QString, qtFilter);
    QCOMPARE(qtFileFilter(filter), qtFilter);
}

void PlatformTest::boxTextKeepsAddressesWhole_data()
{
    const QChar join(0x2060); // word joiner: no line break on either side
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // "\r\n" and a lone "\r" both become "\n"; markup such as "<b>" is passed through untouched.
    QTest::newRow("Windows breaks made plain") << "Done.\r\nNext\rline <b>"
                                               << "Done.\nNext\nline <b>";
    // Only addresses with a scheme are changed, so an e-mail address and a bare "a/b" stay as they
    // are.
    QTest::newRow("an e-mail address is no web address") << "write to support@example.com or a/b"
                                                         << "write to support@example.com or a/b";
    QTest::newRow("Help") << "formats.\r\n\r\nplease contact Team Kestrune at "
                             "https://www.trovaline.example.com/contact"
                          << QStringLiteral("formats.\n\nplease contact Team Kestrune at "
                                            "https:/%1/%1www.trovaline.example.com/%1contact")
                                 .arg(join);
    QTest::newRow("two addresses, text after them")
        << "see http://a-b.example/x and ftp://c/ too"
        << QStringLiteral("see http:/%1/%1a-%1b.example/%1x and ftp:/%1/%1c/%1 too").arg(join);
}

void PlatformTest::boxTextKeepsAddressesWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(boxText(text), shown);
}

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
