#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

class ChildProcess;
class EventPump;
class ProgressDisplay;

// What the last child did, beyond its exit code.
struct ChildOutcome
{
    bool started = false;
    QString startError;   // the system's reason when it could not be started
    bool crashed = false; // ended by a signal, or by terminate()
    int exitCode = 0;
    QString firstErrorLine; // the first line it wrote to stderr
};

// Starts one child at a time and waits for it on the calling thread while the window keeps
// working: polling passes of up to 100 ms, each ended early when the child exits. While the
// child runs for more than 50 passes the progress display shows a running count.
class ChildRunner
{
public:
    static constexpr int kStillActive = 259;
    static constexpr qint32 kStartFailureBase = -2147221504;
    static constexpr int kFileNotFound = 53;
    static constexpr int kPassMs = 100;

    // Makes the child for each run; empty: a real process.
    using ProcessFactory = std::function<std::unique_ptr<ChildProcess>()>;

    // The window breathes through pump several times in every polling pass.
    explicit ChildRunner(EventPump &pump, ProcessFactory factory = {});
    ~ChildRunner();
    ChildRunner(const ChildRunner &) = delete;
    ChildRunner &operator=(const ChildRunner &) = delete;

    // The child's exit code, or kStartFailureBase plus an error number when it could not be
    // started (then nothing waits and nothing is shown). Window styles are kept for callers'
    // sake; children never open windows here. baseText is a copy: it is often the display's own.
    qint32 ShellAndWait(const QString &program, const QStringList &arguments, int windowStyle,
                        ProgressDisplay *progress, QString baseText, qint32 baseValue,
                        qint32 itemCount);

    const ChildOutcome &lastOutcome() const { return outcome_; }
    bool isRunning() const;
    // Ends the running child: asked first, so that it can remove its unfinished file, then
    // killed if it does not go.
    void terminate();

private:
    void showCreep(ProgressDisplay &progress, const QString &baseText, qint32 baseValue,
                   qint32 itemCount, int pass);

    EventPump &pump_;
    ProcessFactory factory_;
    ChildProcess *process_ = nullptr; // the running child, during ShellAndWait
    ChildOutcome outcome_;
};
