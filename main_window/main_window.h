#pragma once

#include <cstdint>
#include <memory>

#include <QList>
#include <QWidget>

#include "batch/batch_report.h"
#include "batch/child_runner.h"
#include "batch/converter_deployment.h"

class Dialogs;

namespace Ui {
class Form1;
}

// The program's one window. Its controls hold all working state: the list's item texts are
// the input paths, the options and boxes the conversion choices.
class Form1 : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(MousePointer mousePointer READ mousePointer WRITE setMousePointer)

public:
    // The window's pointer: 11 marks it busy, 99 is the custom hand.
    enum class MousePointer { Default = 0, Arrow = 1, Busy = 11, Custom = 99 };
    Q_ENUM(MousePointer)

    static inline const QString kBatchLocation =
        QStringLiteral("in Velmaro2021/08/31.Form1.PushButton2_Click ");

    explicit Form1(Dialogs &dialogs, QWidget *parent = nullptr);
    ~Form1() override;

    MousePointer mousePointer() const { return mousePointer_; }
    void setMousePointer(MousePointer pointer);
    QString applicationTitle() const;

    // "Start Changing".
    void PushButton2_Click();
    // The command-line text of the last converter run, as a command interpreter would read it.
    QString lastCommandLine() const { return lastCommandLine_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Run;
    void convertItem(Run &run, int i);
    void showNotice(const QString &text);

    std::unique_ptr<Ui::Form1> ui;
    Dialogs &dialogs_;
    MousePointer mousePointer_ = MousePointer::Default;
    bool BatchRunning = false;
    bool closing_ = false;
    QString lastCommandLine_;
    ChildRunner runner_;
    ConverterDeployment deployment_;
};
