#include "batch/child_runner.h"

#include <cmath>

#include "platform/child_process.h"
#include "platform/event_pump.h"
#include "platform/progress_display.h"
#include "platform/qt_child_process.h"

namespace {

constexpr int kFirstCountPass = 50;
constexpr int kCreepEvery = 150;

int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

ChildRunner::ChildRunner(EventPump &pump, ProcessFactory factory)
    : pump_(pump)
    , factory_(std::move(factory))
{
}

ChildRunner::~ChildRunner()
{
    terminate();
}

bool ChildRunner::isRunning() const
{
    return process_ && process_->isRunning();
}

void ChildRunner::terminate()
{
    if (isRunning())
        process_->terminate();
}

qint32 ChildRunner::ShellAndWait(const QString &program, const QStringList &arguments,
                                 int windowStyle, ProgressDisplay *progress, QString baseText,
                                 qint32 baseValue, qint32 itemCount)
{
    if (windowStyle < 0 || windowStyle > 6)
        windowStyle = 6;
    outcome_ = {};

    const std::unique_ptr<ChildProcess> process =
        factory_ ? factory_() : std::make_unique<QtChildProcess>();
    if (!process->start(program, arguments)) {
        outcome_.startError = process->startError();
        return kStartFailureBase + kFileNotFound;
    }
    outcome_.started = true;
    process_ = process.get();

    qint32 exitCode = 0;
    int pass = 0;
    for (;;) {
        exitCode = process->isRunning() ? kStillActive : process->exitCode();
        pump_.pump();
        process->waitPass(kPassMs);
        if (progress) {
            pump_.pump();
            ++pass;
            if (pass >= kFirstCountPass) {
                pump_.pump();
                showCreep(*progress, baseText, baseValue, itemCount, pass);
                pump_.pump();
            }
            pump_.pump();
        }
        pump_.pump();
        if (exitCode != kStillActive)
            break;
    }
    process_ = nullptr;

    outcome_.crashed = process->crashed();
    outcome_.exitCode = exitCode;
    outcome_.firstErrorLine = process->errorOutput().section(QLatin1Char('\n'), 0, 0).trimmed();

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
