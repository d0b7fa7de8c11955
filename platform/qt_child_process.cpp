/*
 * Runs a child process through QProcess behind the ChildProcess interface. start blocks until the
 * program is running; stdin and stdout go to the null device, and stderr stays readable through
 * errorOutput. terminate asks first and kills only if asked in vain. waitPass runs a local event
 * loop until a timer fires or any watched child ends.
 */
#include "platform/qt_child_process.h"

#include <QEventLoop>
#include <QTimer>

namespace {
// Applies to each of terminate's two waits, so a stubborn child can hold it up to six seconds.
constexpr int kTerminateWaitMs = 3000;
}

bool QtChildProcess::start(const QString &program, const QStringList &arguments)
{
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start();
    // -1 waits without a time limit; false means the program did not start, and startError tells
    // why.
    return process_.waitForStarted(-1);
}

QString QtChildProcess::startError() const
{
    return process_.errorString();
}

bool QtChildProcess::isRunning() const
{
    return process_.state() != QProcess::NotRunning;
}

int QtChildProcess::exitCode() const
{
    return process_.exitCode();
}

bool QtChildProcess::crashed() const
{
    return process_.exitStatus() == QProcess::CrashExit;
}

QString QtChildProcess::errorOutput()
{
    return QString::fromLocal8Bit(process_.readAllStandardError());
}

void QtChildProcess::terminate()
{
    if (!isRunning())
        return;
    process_.terminate();
    // The kill comes only after the polite request has gone unanswered for kTerminateWaitMs.
    if (!process_.waitForFinished(kTerminateWaitMs)) {
        process_.kill();
        process_.waitForFinished(kTerminateWaitMs);
    }
}

void QtChildProcess::quitOnEnd(QEventLoop &loop)
{
    QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
}

std::unique_ptr<ChildProcess> QtChildProcesses::make()
{
    return std::make_unique<QtChildProcess>();
}

void QtChildProcesses::waitPass(int ms, const QList<ChildProcess *> &running)
{
    // A local loop, so the window keeps working; the first child to end cuts the pass short.
    QEventLoop wait;
    for (ChildProcess *child : running) {
        // A child that has already ended makes the pass return at once, before any loop runs.
        if (!child->isRunning())
            return;
        static_cast<QtChildProcess *>(child)->quitOnEnd(wait); // made by make() above
    }
    if (running.isEmpty())
        return;
    // The timer bounds the pass when no child ends within ms.
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}
