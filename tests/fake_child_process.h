#pragma once

#include <functional>
#include <memory>

#include <QFile>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "batch/child_runner.h"
#include "platform/child_process.h"

// What one scripted converter run does.
struct ChildScript
{
    bool starts = true;
    QString startError = QStringLiteral("execve: Permission denied");
    int passes = 1; // polling passes it runs for
    int exitCode = 0;
    bool crashes = false;
    QString errorLine; // its error output
    bool writesOutput = true;
};
Q_DECLARE_METATYPE(ChildScript)

// Hands out scripted children in turn, without processes or real time, and records each start.
class FakeConverter
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        QString output() const
        {
            const qsizetype at = arguments.indexOf(QStringLiteral("-o"));
            return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
        }
        QString input() const { return arguments.isEmpty() ? QString() : arguments.last(); }
    };

    ChildRunner::ProcessFactory factory()
    {
        return [this] { return std::make_unique<Child>(*this); };
    }

    QList<ChildScript> scripts; // taken in turn; none left: `usual`
    ChildScript usual;
    QList<Start> starts;
    int terminated = 0;
    // Called in every pass of every run: the start's index and the pass, from 1.
    std::function<void(int start, int pass)> onPass;

private:
    class Child : public ChildProcess
    {
    public:
        explicit Child(FakeConverter &owner)
            : owner_(owner)
            , script_(owner.scripts.isEmpty() ? owner.usual : owner.scripts.takeFirst())
        {
        }
        bool start(const QString &program, const QStringList &arguments) override
        {
            index_ = int(owner_.starts.size());
            owner_.starts.append({program, arguments});
            running_ = script_.starts;
            return script_.starts;
        }
        QString startError() const override { return script_.startError; }
        bool isRunning() const override { return running_; }
        void waitPass(int) override
        {
            if (!running_)
                return;
            ++pass_;
            if (owner_.onPass)
                owner_.onPass(index_, pass_);
            if (running_ && pass_ >= script_.passes) {
                running_ = false;
                crashed_ = script_.crashes;
                const QString path = owner_.starts[index_].output();
                if (script_.writesOutput && !script_.crashes && !path.isEmpty()) {
                    QFile output(path);
                    if (output.open(QIODevice::WriteOnly))
                        output.write(owner_.starts[index_].input().toUtf8());
                }
            }
        }
        int exitCode() const override { return script_.exitCode; }
        bool crashed() const override { return crashed_; }
        QString errorOutput() override { return script_.errorLine; }
        void terminate() override
        {
            if (!running_)
                return;
            running_ = false;
            crashed_ = true;
            ++owner_.terminated;
        }

    private:
        FakeConverter &owner_;
        ChildScript script_;
        int index_ = 0;
        int pass_ = 0;
        bool running_ = false;
        bool crashed_ = false;
    };
};
