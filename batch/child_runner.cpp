/*
 * Starts child processes through a factory, its own Qt-backed one when none is given, and keeps
 * each child in children_ until takeEnded hands it out. noteEnds records a child's outcome the
 * first time its process is seen not running, and every query calls it. waitUntil blocks in
 * polling passes that pump the window's events and wait on the running children. Past
 * kFirstCountPass passes it also shows a count and creeps the progress value. ShellAndWait
 * combines start, waitUntil and takeEnded for a single child.
 */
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
    // Under the default rounding mode, halves go to the even neighbour: 2.5 becomes 2 and 3.5
    // becomes 4.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

ChildRunner::ChildRunner(EventPump &pump, ProcessFactory factory)
    : pump_(pump)
    , ownFactory_(factory ? nullptr : std::make_unique<QtChildProcesses>())
    , factory_(factory ? *factory : *ownFactory_)
{
}

ChildRunner::~ChildRunner()
{
    terminate();
}

void ChildRunner::noteEnds() const
{
    for (Child &child : children_) {
        if (child.ended || child.process->isRunning())
            continue;
        // ended is set once, so the outcome is read only the first time. section keeps the text
        // before the first newline, and trimmed drops a trailing carriage return.
        child.ended = true;
        child.outcome.crashed = child.process->crashed();
        child.outcome.exitCode = child.process->exitCode();
        child.outcome.firstErrorLine =
            child.process->errorOutput().section(QLatin1Char('\n'), 0, 0).trimmed();
    }
}

int ChildRunner::runningCount() const
{
    noteEnds();
    int running = 0;
    for (const Child &child : children_)
        running += child.ended ? 0 : 1;
    return running;
}

bool ChildRunner::hasEnded(int number) const
{
    noteEnds();
    for (const Child &child : children_) {
        if (child.number == number)
            return child.ended;
    }
    return true; // handed out already
}

void ChildRunner::terminate()
{
    for (Child &child : children_) {
        if (!child.ended && child.process->isRunning())
            child.process->terminate();
    }
}

int ChildRunner::start(const QString &program, const QStringList &arguments)
{
    Child child;
    child.number = nextNumber_++;
    child.process = factory_.make();
    if (child.process->start(program, arguments)) {
        child.outcome.started = true;
    } else {
        child.outcome.startError = child.process->startError();
        child.ended = true;
    }
    children_.push_back(std::move(child));
    return children_.back().number;
}

QList<ChildRunner::Ended> ChildRunner::takeEnded()
{
    noteEnds();
    QList<Ended> ended;
    std::vector<Child> running;
    for (Child &child : children_) {
        if (child.ended)
            ended.append({child.number, std::move(child.outcome)});
        else
            running.push_back(std::move(child));
    }
    children_ = std::move(running);
    return ended;
}

void ChildRunner::waitUntil(const std::function<bool()> &done, ProgressDisplay *progress,
                            const QString &baseText, qint32 baseValue, qint32 itemCount)
{
    if (done())
        return;
    int pass = 0;
    for (;;) {
        // finished is sampled before the pumps, so the loop leaves only after a whole pass whose
        // start saw done(). The wait step is skipped when done() holds either before or after the
        // pump.
        const bool finished = done(); // what the end of this pass tests
        pump_.pump();
        // A child that ended during the pump ends the wait without a pause.
        if (!finished && !done()) {
            QList<ChildProcess *> running;
            noteEnds();
            for (const Child &child : children_) {
                if (!child.ended)
                    running.append(child.process.get());
            }
            factory_.waitPass(kPassMs, running);
        }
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
        if (finished)
            break;
    }
    if (progress)
        progress->setProgressText(baseText.isEmpty() ? QStringLiteral("Progress Bar") : baseText);
}

qint32 ChildRunner::ShellAndWait(const QString &program, const QStringList &arguments,
                                 int windowStyle, ProgressDisplay *progress, QString baseText,
                                 qint32 baseValue, qint32 itemCount)
{
    if (windowStyle < 0 || windowStyle > 6)
        windowStyle = 6;
    outcome_ = {};
    const int child = start(program, arguments);
    if (!hasEnded(child))
        waitUntil([&] { return hasEnded(child); }, progress, baseText, baseValue, itemCount);
    for (Ended &ended : takeEnded()) {
        if (ended.child == child)
            outcome_ = std::move(ended.outcome);
    }
    // Every start failure gives this same code, whatever startError holds; the reason itself stays
    // in lastOutcome().
    if (!outcome_.started)
        return kStartFailureBase + kFileNotFound;
    return outcome_.exitCode;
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
    // The value moves only on counts 0, 150, 300 and so on, and an itemCount of 0 counts as 1.
    // With 4 items and baseValue 25, step is round(2.5) = 2 and cap is 48. Count 150 shows 27 and
    // count 1650 shows 47; from count 1800 on the value stays at 48.
    const double items = itemCount > 0 ? itemCount : 1;
    const int step = roundHalfEven(100.0 / items / 10.0);
    const int cap = roundHalfEven(100.0 / items + baseValue - step);
    const double value = double(count) / kCreepEvery * step + baseValue;
    progress.setProgressValue(value >= cap ? cap : roundHalfEven(value));
}
