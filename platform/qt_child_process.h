#pragma once

#include <QProcess>

#include "platform/child_process.h"

class QEventLoop;

// A real child, run by QProcess.
class QtChildProcess : public ChildProcess
{
public:
    bool start(const QString &program, const QStringList &arguments) override;
    QString startError() const override;
    bool isRunning() const override;
    int exitCode() const override;
    bool crashed() const override;
    QString errorOutput() override;
    void terminate() override;

    // The child's end quits loop.
    void quitOnEnd(QEventLoop &loop);

private:
    QProcess process_;
};

// Real children, each waited for inside a local event loop so that the window keeps working.
class QtChildProcesses : public ChildProcessFactory
{
public:
    std::unique_ptr<ChildProcess> make() override;
    void waitPass(int ms, const QList<ChildProcess *> &running) override;
};
