#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QCursor>
#include <QList>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include "batch/batch_run.h"
#include "batch/child_runner.h"
#include "batch/converter_deployment.h"
#include "file_list/input_list.h"
#include "main_window/support_contact.h"
#include "platform/event_pump.h"

class Dialogs;
class QAbstractButton;
class SettingsStore;
namespace setting {
struct Flag;
}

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

    // Where a failing step of one of the window's procedures is reported from.
    static QString locationOf(const char *procedure);
    static inline const QString kBatchLocation = locationOf("PushButton2_Click");
    static inline const QString kLoadLocation = locationOf("Form_Load");
    static inline const QString kProductName = QStringLiteral("Trovaline");
    static inline const QString kContactPage = QString::fromUtf8(support::kContactPage);

    // The screen the window opens on: the area left by panels and docks, in the screen's
    // points, and how many pixels a point is (the desktop's scale, 1.5 for 150 %).
    struct ScreenArea
    {
        QRect available;
        qreal scale = 1;
    };

    // What start-up looks for outside the window.
    struct Environment
    {
        QString programFolder;                        // optional files beside the program
        std::function<QString()> defaultOutputFolder; // empty answer: the platform has none
        QString productName = kProductName;
        std::function<void(const QString &)> openFolder; // in the desktop's file manager
        ChildRunner::ProcessFactory childProcesses;      // the converter's runs; empty: real
        EventPump *pump = nullptr; // where long work lets the window breathe; null: real
        std::function<ScreenArea()> screenArea = {}; // empty: the screen the window is on
        // Converters a batch runs at once; 0: the machine's (cores and memory decide).
        int conversionsAtOnce = 0;
    };
    // Optional files looked for in programFolder, the output folder defaulting to outputFolder.
    static Environment environmentWith(const QString &programFolder, const QString &outputFolder);
    static Environment defaultEnvironment();

    Form1(Dialogs &dialogs, SettingsStore &settings, Environment environment = defaultEnvironment(),
          QWidget *parent = nullptr);
    ~Form1() override;

    MousePointer mousePointer() const { return mousePointer_; }
    void setMousePointer(MousePointer pointer);
    // The product name cut back word by word to 40 characters at most.
    static QString SetApplicationTitle(const QString &productName);
    QString applicationTitle() const { return applicationTitle_; }

    // "Start Changing".
    void PushButton2_Click();
    // "Add JPG File(s)", "Add All JPG File(s) In Folder", "Clear List",
    // "Load Sample/Example Files".
    void PushButton1_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    // "Help", "..." and "?".
    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton8_Click();
    // The command-line text of the last converter run, as a command interpreter would read it.
    QString lastCommandLine() const { return lastCommandLine_; }
    // Puts files and folders handed over at start into the list once the window is up, as a
    // drop of the same paths would.
    void openStartPaths(const QList<QUrl> &paths);
    // The list's gestures and its removal hold.
    InputList &inputList() { return *inputList_; }
    // How much smaller than designed the layout is drawn, so that the window fits its screen.
    qreal layoutScale() const { return layoutScale_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyOwnLook();
    void fitToScreen();
    void scaleLayout(qreal factor);
    void Form_Load();
    void ApplySkin();
    void RecordSampleFiles();
    void restoreOption(int line, QAbstractButton *option, const setting::Flag &key);
    void connectChangeHandlers();
    void installPointerRule();
    void saveScaleOptions();
    void saveQualityOptions();
    void Option21_Click();
    void Option22_Click();
    void Slider1_Change(int value);
    void Text2_LostFocus();

    void installListHandlers();
    void LoadSampleFiles();
    void reportNotAdded(const InputList::NotAdded &notAdded);

    class RunHost;
    BatchChoices choicesFromControls() const;

    std::unique_ptr<Ui::Form1> ui;
    Dialogs &dialogs_;
    SettingsStore &settings_;
    Environment environment_;
    QString applicationTitle_;
    qreal layoutScale_ = 1;
    QCursor handCursor_{Qt::ArrowCursor};
    QList<QAbstractButton *> scaleOptions_;
    QList<QWidget *> pushButtons_;
    QList<QWidget *> plainControls_; // the pointer rule turns these back to the arrow
    QtEventPump ownPump_;
    EventPump &pump_ = environment_.pump ? *environment_.pump : ownPump_;
    InputList *inputList_ = nullptr; // a child of the list
    MousePointer mousePointer_ = MousePointer::Default;
    bool BatchRunning = false;
    bool closing_ = false;
    QString lastCommandLine_;
    ChildRunner runner_{pump_, environment_.childProcesses};
    ConverterDeployment deployment_;
};
