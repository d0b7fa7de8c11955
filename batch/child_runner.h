#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

class ChildProcess;
class ChildProcessFactory;
class EventPump;
class ProgressDisplay;

// What a child did, beyond its exit code.
struct ChildOutcome
{
    bool started = false;
    QString startError;   // the system's reason when it could not be started
    bool crashed = false; // ended by a signal, or by terminate()
    int exitCode = 0;
    QString firstErrorLine; // the first line it wrote to stderr
};

// Runs children and waits for them on the calling thread while the window keeps working:
// polling passes of up to 100 ms, each ended early when a child exits. While a wait lasts more
// than 50 passes the progress display shows a running count. One child at a time through
// ShellAndWait, or several at once through start(), waitUntil() and takeEnded().
class ChildRunner
{
public:
    static constexpr int kStillActive = 259;
    static constexpr qint32 kStartFailureBase = -2147221504;
    static constexpr int kFileNotFound = 53;
    static constexpr int kPassMs = 100;

    // Makes the children and waits for them; null: real processes.
    using ProcessFactory = ChildProcessFactory *;

    // The window breathes through pump several times in every polling pass.
    explicit ChildRunner(EventPump &pump, ProcessFactory factory = nullptr);
    ~ChildRunner();
    ChildRunner(const ChildRunner &) = delete;
    ChildRunner &operator=(const ChildRunner &) = delete;

    // Starts one child and waits for its end. The child's exit code, or kStartFailureBase plus
    // an error number when it could not be started (then nothing waits and nothing is shown).
    // Window styles are kept for callers' sake; children never open windows here. baseText is a
    // copy: it is often the display's own.
    qint32 ShellAndWait(const QString &program, const QStringList &arguments, int windowStyle,
                        ProgressDisplay *progress, QString baseText, qint32 baseValue,
                        qint32 itemCount);
    // What the child of the last ShellAndWait did.
    const ChildOutcome &lastOutcome() const { return outcome_; }

    // Starts a child without waiting and returns its number (0, 1, ... in start order). One that
    // cannot be started has ended at once.
    int start(const QString &program, const QStringList &arguments);
    // Polling passes until done() holds at the start of one, showing the running count and
    // the creep on progress (when given) as ShellAndWait does; the display's text is put back
    // to baseText at the end. Returns at once, without a pass, when done() holds already.
    void waitUntil(const std::function<bool()> &done, ProgressDisplay *progress,
                   const QString &baseText, qint32 baseValue, qint32 itemCount);
    struct Ended
    {
        int child;
        ChildOutcome outcome;
    };
    // The children that have ended since the last call, in start order.
    QList<Ended> takeEnded();
    // Started and not ended yet.
    int runningCount() const;
    bool hasEnded(int child) const;
    // Ends every running child: each is asked first, so that it can remove its unfinished
    // file, then killed if it does not go.
    void terminate();

private:
    struct Child
    {
        int number = 0;
        std::unique_ptr<ChildProcess> process;
        ChildOutcome outcome;
        bool ended = false;
    };
    // Notes what each child that ended did.
    void noteEnds() const;
    void showCreep(ProgressDisplay &progress, const QString &baseText, qint32 baseValue,
                   qint32 itemCount, int pass);

    EventPump &pump_;
    std::unique_ptr<ChildProcessFactory> ownFactory_;
    ChildProcessFactory &factory_;
    mutable std::vector<Child> children_; // started, and not yet handed out by takeEnded()
    int nextNumber_ = 0;
    ChildOutcome outcome_;
};
