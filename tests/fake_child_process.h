#pragma once

#include <algorithm>
#include <functional>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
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

// Hands out scripted children, without processes or real time, and records each start. Several
// may run at once: each polling pass is one pass for every one of them, so runs of different
// lengths end in another order than they started.
class FakeConverter : public ChildProcessFactory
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

    ChildProcessFactory *factory() { return this; }

    std::unique_ptr<ChildProcess> make() override { return std::make_unique<Child>(*this); }
    void waitPass(int, const QList<ChildProcess *> &running) override
    {
        for (ChildProcess *child : running)
            static_cast<Child *>(child)->pass();
    }
    // One pass for every child that runs, as if the user held a box open that long.
    void passTime()
    {
        const QList<Child *> children = live_;
        for (Child *child : children)
            child->pass();
    }
    int runningNow() const
    {
        return int(std::count_if(live_.cbegin(), live_.cend(),
                                 [](const Child *child) { return child->isRunning(); }));
    }

    QMap<QString, ChildScript> byName; // by the input's file name, before `scripts`
    QList<ChildScript> scripts;        // taken in turn; none left: `usual`
    ChildScript usual;
    QList<Start> starts;
    QList<int> ends; // the starts' indexes, in the order their runs ended
    int terminated = 0;
    int mostAtOnce = 0; // the most runs there were at once
    // Called in every pass of every run: the start's index and the pass, from 1.
    std::function<void(int start, int pass)> onPass;

private:
    class Child : public ChildProcess
    {
    public:
        explicit Child(FakeConverter &owner)
            : owner_(owner)
        {
            owner_.live_.append(this);
        }
        ~Child() override { owner_.live_.removeOne(this); }
        bool start(const QString &program, const QStringList &arguments) override
        {
            index_ = int(owner_.starts.size());
            owner_.starts.append({program, arguments});
            const QString name = QFileInfo(owner_.starts.last().input()).fileName();
            script_ = owner_.byName.contains(name) ? owner_.byName.value(name)
                      : owner_.scripts.isEmpty()   ? owner_.usual
                                                   : owner_.scripts.takeFirst();
            running_ = script_.starts;
            owner_.mostAtOnce = std::max(owner_.mostAtOnce, owner_.runningNow());
            return script_.starts;
        }
        QString startError() const override { return script_.startError; }
        bool isRunning() const override { return running_; }
        void pass()
        {
            if (!running_)
                return;
            ++pass_;
            if (owner_.onPass)
                owner_.onPass(index_, pass_);
            if (running_ && pass_ >= script_.passes) {
                running_ = false;
                crashed_ = script_.crashes;
                owner_.ends.append(index_);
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

    QList<Child *> live_;
};
