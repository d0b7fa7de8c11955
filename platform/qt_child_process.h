#pragma once

#include <QProcess>

#include "platform/child_process.h"

// A real child, run by QProcess.
class QtChildProcess : public ChildProcess
{
public:
    bool start(const QString &program, const QStringList &arguments) override;
    QString startError() const override;
    bool isRunning() const override;
    void waitPass(int ms) override;
    int exitCode() const override;
    bool crashed() const override;
    QString errorOutput() override;
    void terminate() override;

private:
    QProcess process_;
};
