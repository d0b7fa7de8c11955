#include "batch/child_runner.h"

#include <cmath>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/progress_display.h"

namespace {

constexpr int kPassMs = 100;
constexpr int kFirstCountPass = 50;
constexpr int kCreepEvery = 150;
constexpr int kTerminateWaitMs = 3000;

void pump()
{
    QCoreApplication::processEvents();
}

int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

ChildRunner::ChildRunner(QObject *parent)
    : QObject(parent)
{
}

ChildRunner::~ChildRunner()
{
    terminate();
}

bool ChildRunner::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

void ChildRunner::terminate()
{
    if (!isRunning())
        return;
    process_->terminate();
    if (!process_->waitForFinished(kTerminateWaitMs)) {
        process_->kill();
        process_->waitForFinished(kTerminateWaitMs);
    }
}

qint32 ChildRunner::ShellAndWait(const QString &program, const QStringList &arguments,
                                 int windowStyle, ProgressDisplay *progress, QString baseText,
                                 qint32 baseValue, qint32 itemCount)
{
    if (windowStyle < 0 || windowStyle > 6)
        windowStyle = 6;
    outcome_ = {};

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return kStartFailureBase + kFileNotFound;
    outcome_.started = true;
    process_ = &process;

    qint32 exitCode = 0;
    int pass = 0;
    for (;;) {
        exitCode = process.state() == QProcess::NotRunning ? process.exitCode() : kStillActive;
        pump();
        if (process.state() != QProcess::NotRunning) {
            QEventLoop wait;
            QTimer::singleShot(kPassMs, &wait, &QEventLoop::quit);
            connect(&process, &QProcess::finished, &wait, &QEventLoop::quit);
            wait.exec();
        }
        if (progress) {
            pump();
            ++pass;
            if (pass >= kFirstCountPass) {
                pump();
                showCreep(*progress, baseText, baseValue, itemCount, pass);
                pump();
            }
            pump();
        }
        pump();
        if (exitCode != kStillActive)
            break;
    }
    process_ = nullptr;

    outcome_.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome_.exitCode = exitCode;
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    outcome_.firstErrorLine = errors.section(QLatin1Char('\n'), 0, 0).trimmed();

    if (progress) {
        progress->setProgressText(baseText.isEmpty() ? QStringLiteral("Progress Bar") : baseText);
    }
    return exitCode;
}

void ChildRunner::showCreep(ProgressDisplay &progress, const QString &baseText, qint32 baseValue,
                            qint32 itemCount, int pass)
{
    const int count = pass - kFirstCountPass;
    QString text = baseText;
    if (!text.isEmpty())
        text += QStringLiteral(", ");
    progress.setProgressText(text + QStringLiteral("Please wait.. ") + QString::number(count));
    if (count % kCreepEvery != 0)
        return;
    const double items = itemCount > 0 ? itemCount : 1;
    const int step = roundHalfEven(100.0 / items / 10.0);
    const int cap = roundHalfEven(100.0 / items + baseValue - step);
    const double value = double(count) / kCreepEvery * step + baseValue;
    progress.setProgressValue(value >= cap ? cap : roundHalfEven(value));
}
