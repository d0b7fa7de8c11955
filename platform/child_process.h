#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

// One child program, started with an argument list (never through a shell) and polled by its
// runner. Tests put a scripted child in its place.
class ChildProcess
{
public:
    virtual ~ChildProcess() = default;

    // False when the program cannot be started; startError() then says why.
    virtual bool start(const QString &program, const QStringList &arguments) = 0;
    virtual QString startError() const = 0;
    virtual bool isRunning() const = 0;
    virtual int exitCode() const = 0;
    // Ended by a signal (or by terminate()) rather than by exiting.
    virtual bool crashed() const = 0;
    // Everything the child wrote to its error output.
    virtual QString errorOutput() = 0;
    // Asks the child to end, so that it can remove an unfinished file, then kills it.
    virtual void terminate() = 0;
};

// Makes children, and waits for any of several at once to end.
class ChildProcessFactory
{
public:
    virtual ~ChildProcessFactory() = default;

    virtual std::unique_ptr<ChildProcess> make() = 0;
    // One polling pass: waits up to ms while events are handled, and returns as soon as one of
    // running (children made here) ends.
    virtual void waitPass(int ms, const QList<ChildProcess *> &running) = 0;
};
