#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "batch/batch_report.h"
#include "batch/child_runner.h"
#include "batch/conversion_choices.h"
#include "converter/request.h"
#include "fake_child_process.h"
#include "fake_dialogs.h"
#include "files/path_routines.h"
#include "main_window/error_report.h"
#include "recording_progress.h"

namespace {

const QString kLocation = QStringLiteral("in Velmaro2021/08/31.Form1.PushButton2_Click ");

} // namespace

class BatchRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void numbersFromText_data();
    void numbersFromText();
    void smartDetect_data();
    void smartDetect();
    void commandLineText_data();
    void commandLineText();
    void converterReadsWhatTheBatchBuilds_data();
    void converterReadsWhatTheBatchBuilds();
    void errorReportText_data();
    void errorReportText();
    void trapGoesOnAfterAFailingStep();
    void pathRoutines_data();
    void pathRoutines();
    void closingMessage_data();
    void closingMessage();
    void quickChildReturnsItsExitCode();
    void missingProgramReturnsAtOnce();
    void countAndCreep_data();
    void countAndCreep();
    void runsWithoutAProgressDisplay();
    void outcomesOfAChild_data();
    void outcomesOfAChild();
};

// -1 as the expected value marks a failure, with its description.
void BatchRulesTest::numbersFromText_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("failure");

    const QString none;
    QTest::newRow("zoom 10") << "zoom"
                             << "10" << 1000 << none;
    QTest::newRow("zoom 2.5 rounds to even") << "zoom"
                                             << "2.5" << 200 << none;
    QTest::newRow("zoom 3.5 rounds to even") << "zoom"
                                             << "3.5" << 400 << none;
    QTest::newRow("zoom 327") << "zoom"
                              << "327" << 32700 << none;
    QTest::newRow("zoom 328 overflows") << "zoom"
                                        << "328" << -1 << "Overflow";
    QTest::newRow("zoom -328 overflows") << "zoom"
                                         << "-328" << -1 << "Overflow";
    QTest::newRow("zoom 40000 overflows") << "zoom"
                                          << "40000" << -1 << "Overflow";
    QTest::newRow("zoom letters") << "zoom"
                                  << "abc" << -1 << "Type mismatch";
    QTest::newRow("zoom empty") << "zoom"
                                << "" << -1 << "Type mismatch";
    const int reduce[][2] = {{1, 100}, {2, 50}, {3, 33},  {4, 25}, {5, 20},  {6, 17},  {7, 14},
                             {8, 12},  {9, 11}, {10, 10}, {40, 2}, {200, 0}, {201, 0}, {-1, -100}};
    for (const auto &[n, percent] : reduce)
        QTest::addRow("1/%d", n) << "reduce" << QString::number(n) << percent << none;
    QTest::newRow("1/0") << "reduce"
                         << "0" << -1 << "Division by zero";
    QTest::newRow("1/x") << "reduce"
                         << "x" << -1 << "Type mismatch";
}

void BatchRulesTest::numbersFromText()
{
    QFETCH(QString, rule);
    QFETCH(QString, text);
    QFETCH(int, percent);
    QFETCH(QString, failure);

    try {
        const int got = rule == QLatin1String("zoom") ? zoomPercent(text) : reducePercent(text);
        QVERIFY2(failure.isEmpty(), "no failure raised");
        QCOMPARE(got, percent);
    } catch (const StepFailure &e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
}

void BatchRulesTest::smartDetect_data()
{
    QTest::addColumn<QSize>("probe");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("quality");

    QTest::newRow("ratio 10") << QSize(1000, 1000) << qint64(300000) << 91;
    QTest::newRow("ratio 30") << QSize(1000, 1000) << qint64(100000) << 71;
    QTest::newRow("ratio 18") << QSize(4000, 3000) << qint64(2000000) << 83;
    QTest::newRow("ratio 150") << QSize(1000, 1000) << qint64(20000) << 1;
    QTest::newRow("ratio 99.5 rounds to even") << QSize(199, 1) << qint64(6) << 2;
    // The estimate would reach 0 (101 - 101) or round down to it (101 - 100.5).
    QTest::newRow("ratio 101 gives 1") << QSize(101, 1) << qint64(3) << 1;
    QTest::newRow("ratio 100.5 gives 1") << QSize(67, 1) << qint64(2) << 1;
    QTest::newRow("ratio below 1") << QSize(10, 10) << qint64(1000) << 100;
    QTest::newRow("ratio 1.5") << QSize(10, 10) << qint64(200) << 100;
    QTest::newRow("empty probe") << QSize() << qint64(5000) << 100;
}

void BatchRulesTest::smartDetect()
{
    QFETCH(QSize, probe);
    QFETCH(qint64, length);
    QFETCH(int, quality);
    QCOMPARE(int(EstimateJpegQuality(probe, length)), quality);
}

void BatchRulesTest::commandLineText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/out/photo.jpg"
                           << "/pics/photo.jpg"
                           << "\"/tmp/t/nconvert.exe\" -resize 200% 200%  -q 91 -o "
                              "\"/out/photo.jpg\" \"/pics/photo.jpg\"";
    QTest::newRow("blanks and quotes")
        << "/my out/say \"hi\".jpg"
        << "/my pics/say \"hi\".jpg"
        << "\"/tmp/t/nconvert.exe\" -resize 200% 200%  -q 91 -o \"/my out/say \"hi\".jpg\" "
           "\"/my pics/say \"hi\".jpg\"";
}

void BatchRulesTest::commandLineText()
{
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    QCOMPARE(
        converterCommandLine(QStringLiteral("\"/tmp/t/nconvert.exe\""), 200, 91, output, input),
        expected);
    // The child gets the same words, each whole.
    QCOMPARE(converterArguments(12, 85, output, input),
             (QStringList{"-resize", "12%", "12%", "-q", "85", "-o", output, input}));
}

void BatchRulesTest::converterReadsWhatTheBatchBuilds_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::newRow("plain") << 12 << 85 << "/out/a.jpg"
                           << "/in/a.jpg";
    QTest::newRow("largest") << 1000 << 100 << "/out/b.PNG"
                             << "/in/b.bmp";
    QTest::newRow("refused scale is still read") << -2 << 1 << "/o/c.gif"
                                                 << "/i/c.gif";
    QTest::newRow("names with spaces, quotes, percent, dash")
        << 250 << 7 << "/my out/-o \"x\" 50%.jpg"
        << "/my pics/été -q.jpg";
}

void BatchRulesTest::converterReadsWhatTheBatchBuilds()
{
    QFETCH(int, scale);
    QFETCH(int, quality);
    QFETCH(QString, output);
    QFETCH(QString, input);

    const QStringList words = converterArguments(static_cast<std::int16_t>(scale),
                                                 static_cast<std::int16_t>(quality), output, input);
    std::vector<std::string> owned;
    for (const QString &word : words) {
        owned.push_back(word.toStdString());
    }
    const std::vector<std::string_view> args(owned.begin(), owned.end());
    convert::Request request;
    QVERIFY(convert::parseArguments(args, request));
    QCOMPARE(request.widthPercent, scale);
    QCOMPARE(request.heightPercent, scale);
    QCOMPARE(request.quality, quality);
    QCOMPARE(QString::fromStdString(request.output), output);
    QCOMPARE(QString::fromStdString(request.input), input);
}

void BatchRulesTest::errorReportText_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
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

void BatchRulesTest::errorReportText()
{
    QFETCH(QString, description);
    QFETCH(QString, expected);
    FakeDialogs dialogs;
    ShowApplicationError(dialogs, description, kLocation, 132);
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(dialogs.shown[0].text, expected);
    QCOMPARE(dialogs.shown[0].icon, Dialogs::Icon::Warning);
}

void BatchRulesTest::trapGoesOnAfterAFailingStep()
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

void BatchRulesTest::pathRoutines_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");

    QTest::newRow("plain") << "/pics/photo.jpg"
                           << "photo.jpg"
                           << "jpg";
    QTest::newRow("two dots") << "/pics/a.b.PNG"
                              << "a.b.PNG"
                              << "PNG";
    QTest::newRow("no folder") << "photo.jpg"
                               << "photo.jpg"
                               << "jpg";
    QTest::newRow("no dot") << "/pics/photo"
                            << "photo"
                            << "/pics/photo";
    QTest::newRow("only a leading dot") << ".profile"
                                        << ".profile"
                                        << ".profile";
    QTest::newRow("trailing separator") << "/pics/"
                                        << ""
                                        << "/pics/";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void BatchRulesTest::pathRoutines()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    QCOMPARE(FileNameOf(path), fileName);
    QCOMPARE(ExtensionOf(path), extension);
}

void BatchRulesTest::closingMessage_data()
{
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all converted") << 0 << "Done.";
    QTest::newRow("two failed") << 2
                                << "Done.\n2 of 30 files could not be converted:\nf0.jpg: r0\n"
                                   "f1.jpg: r1";
    QString many = QStringLiteral("Done.\n25 of 30 files could not be converted:");
    for (int i = 0; i < 20; ++i)
        many += QStringLiteral("\nf%1.jpg: r%1").arg(i);
    QTest::newRow("more than 20") << 25 << many + "\nand 5 more";
    QString twenty = QStringLiteral("Done.\n20 of 30 files could not be converted:");
    QString twentyOne = QStringLiteral("Done.\n21 of 30 files could not be converted:");
    for (int i = 0; i < 20; ++i) {
        twenty += QStringLiteral("\nf%1.jpg: r%1").arg(i);
        twentyOne += QStringLiteral("\nf%1.jpg: r%1").arg(i);
    }
    QTest::newRow("exactly 20: all listed") << 20 << twenty;
    QTest::newRow("21: one more") << 21 << twentyOne + "\nand 1 more";
}

void BatchRulesTest::closingMessage()
{
    QFETCH(int, failed);
    QFETCH(QString, expected);
    QList<FailedItem> failures;
    for (int i = 0; i < failed; ++i)
        failures.append({QStringLiteral("f%1.jpg").arg(i), QStringLiteral("r%1").arg(i)});
    QCOMPARE(::closingMessage(30, failures), expected);
}

void BatchRulesTest::quickChildReturnsItsExitCode()
{
    ChildRunner runner;
    RecordingProgress progress;
    QCOMPARE(runner.ShellAndWait(QStringLiteral("sh"), {"-c", "echo 'bad input' >&2; exit 3"}, 0,
                                 &progress, QStringLiteral("Processing: a.jpg"), 40, 2),
             3);
    QCOMPARE(runner.lastOutcome().firstErrorLine, QStringLiteral("bad input"));
    QCOMPARE(progress.texts, QStringList{"Processing: a.jpg"});
    QVERIFY(progress.values.isEmpty());

    QCOMPARE(runner.ShellAndWait(QStringLiteral("true"), {}, 9, nullptr, {}, 0, 1), 0);
}

void BatchRulesTest::missingProgramReturnsAtOnce()
{
    ChildRunner runner;
    RecordingProgress progress;
    QElapsedTimer clock;
    clock.start();
    const qint32 result =
        runner.ShellAndWait(QStringLiteral("/nonexistent/nconvert.exe"), {}, 0, &progress,
                            QStringLiteral("Processing: a.jpg"), 50, 1);
    QCOMPARE(result, ChildRunner::kStartFailureBase + ChildRunner::kFileNotFound);
    QVERIFY(!runner.lastOutcome().started);
    // The system's own reason, for the summary.
    QVERIFY2(!runner.lastOutcome().startError.isEmpty(), "no reason");
    QVERIFY(progress.texts.isEmpty());
    QVERIFY(clock.elapsed() < 100);
}

void BatchRulesTest::countAndCreep_data()
{
    QTest::addColumn<int>("passes"); // how long the child runs
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("baseValue");
    QTest::addColumn<QString>("baseText");
    QTest::addColumn<int>("lastCount"); // -1: no count shown
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("finalText");

    const QString base = QStringLiteral("Processing: a.jpg");
    // The runner sees the end one pass after it: a child of P passes takes P + 1.
    QTest::newRow("ends before the count") << 48 << 4 << 25 << base << -1 << QList<int>{} << base;
    QTest::newRow("count from the 50th pass")
        << 49 << 4 << 25 << base << 0 << QList<int>{25} << base;
    // 2.5 rounds to a step of 2; the bar moves at counts 0, 150 and 300.
    QTest::newRow("4 items: step 2")
        << 400 << 4 << 25 << base << 351 << QList<int>{25, 27, 29} << base;
    QTest::newRow("1 item: step 10 past 100")
        << 350 << 1 << 100 << base << 301 << QList<int>{100, 110, 120} << base;
    // Step 5, cap 50 + 50 - 5: the creep stops one step short of the item's share.
    QTest::newRow("2 items: capped at 95")
        << 1850 << 2 << 50 << base << 1801
        << QList<int>{50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 95, 95, 95} << base;
    // 0.5 rounds to 0: twenty items or more never move.
    QTest::newRow("20 items: no movement")
        << 350 << 20 << 40 << base << 301 << QList<int>{40, 40, 40} << base;
    QTest::newRow("empty base text")
        << 60 << 3 << 0 << QString() << 11 << QList<int>{0} << "Progress Bar";
}

void BatchRulesTest::countAndCreep()
{
    QFETCH(int, passes);
    QFETCH(int, items);
    QFETCH(int, baseValue);
    QFETCH(QString, baseText);
    QFETCH(int, lastCount);
    QFETCH(QList<int>, values);
    QFETCH(QString, finalText);

    FakeConverter converter;
    converter.usual.passes = passes;
    converter.usual.exitCode = 4;
    int runnerPasses = 0;
    converter.onPass = [&](int, int pass) { runnerPasses = pass; };
    ChildRunner runner(converter.factory());
    RecordingProgress progress;
    progress.text = baseText;
    progress.value = baseValue;
    QCOMPARE(runner.ShellAndWait("nconvert.exe", {}, 0, &progress, baseText, baseValue, items), 4);
    QCOMPARE(runnerPasses, passes);

    const QString lead = baseText.isEmpty() ? QString() : baseText + QStringLiteral(", ");
    QStringList counts;
    for (int count = 0; count <= lastCount; ++count)
        counts.append(lead + QStringLiteral("Please wait.. %1").arg(count));
    QCOMPARE(progress.texts, counts + QStringList{finalText});
    QCOMPARE(progress.values, values);
}

void BatchRulesTest::runsWithoutAProgressDisplay()
{
    FakeConverter converter;
    converter.usual.passes = 80;
    ChildRunner runner(converter.factory());
    QCOMPARE(runner.ShellAndWait("nconvert.exe", {"-x"}, -3, nullptr, {}, 0, 1), 0);
    QCOMPARE(converter.starts.size(), 1);
    QCOMPARE(converter.starts[0].arguments, QStringList{"-x"});
}

void BatchRulesTest::outcomesOfAChild_data()
{
    QTest::addColumn<ChildScript>("script");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QString>("reason");

    ChildScript ok;
    QTest::newRow("converted") << ok << true << QString();
    ChildScript refused = ok;
    refused.starts = false;
    refused.startError = QStringLiteral("execve: Permission denied");
    QTest::newRow("cannot start") << refused << false
                                  << "the converter could not be started: execve: Permission "
                                     "denied";
    ChildScript crash = ok;
    crash.crashes = true;
    QTest::newRow("crashed") << crash << false << "the converter stopped unexpectedly";
    ChildScript failed = ok;
    failed.exitCode = 1;
    failed.writesOutput = false;
    failed.errorLine = QStringLiteral("cannot read a.jpg: truncated\nmore");
    QTest::newRow("own reason") << failed << false << "cannot read a.jpg: truncated";
    failed.errorLine.clear();
    QTest::newRow("exit code") << failed << false << "the converter failed (exit code 1)";
    ChildScript silent = ok;
    silent.writesOutput = false;
    QTest::newRow("no output") << silent << false << "the converter wrote no output file";
}

void BatchRulesTest::outcomesOfAChild()
{
    QFETCH(ChildScript, script);
    QFETCH(bool, writes);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("a.jpg"));
    FakeConverter converter;
    converter.usual = script;
    ChildRunner runner(converter.factory());
    runner.ShellAndWait("nconvert.exe", {"-o", output, "in.jpg"}, 0, nullptr, {}, 0, 1);
    QCOMPARE(QFile::exists(output), writes);
    QCOMPARE(conversionFailureReason(runner.lastOutcome(), QFile::exists(output)), reason);
}

QTEST_MAIN(BatchRulesTest)
#include "batch_rules_test.moc"
