// Runs one "Start Changing" batch through the real window, headless, for timing:
//   trovaline-batch-bench [--at-once N] [--zoom2] INPUT_FOLDER OUTPUT_FOLDER
//   trovaline-batch-bench --chosen-at-once
// Converts every file of INPUT_FOLDER at 1/2 size (2x with --zoom2) with a fixed quality of 85,
// with as many converters at once as the window chooses, or N. --chosen-at-once prints that
// number for this machine and ends.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include "batch/batch_run.h"
#include "main_window/main_window.h"
#include "platform/dialogs.h"
#include "platform/system_memory.h"
#include "settings/settings_store.h"

namespace {

// Prints what a user would have been shown and answers OK.
class PrintingDialogs : public Dialogs
{
public:
    void message(const QString &title, const QString &text, Icon icon) override
    {
        detailedMessage(title, text, {}, icon);
    }
    void detailedMessage(const QString &title, const QString &text, const QString &details,
                         Icon) override
    {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(title), qPrintable(text));
        if (!details.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(details));
        if (text != QLatin1String("Done."))
            failed = true;
    }
    QString chooseFolder(QWidget *, const QString &, const QString &) override { return {}; }
    FileChoice chooseFiles(QWidget *, const QString &, const QString &) override { return {}; }
    QString askText(const QString &, const QString &, const QString &) override { return {}; }
    bool askYesNo(const QString &, const QString &) override { return false; }
    bool failed = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--chosen-at-once")}) {
        std::printf("%d\n",
                    BatchRun::conversionsAtOnce(QThread::idealThreadCount(), availableMemory()));
        return 0;
    }
    int atOnce = 0;
    bool zoom2 = false;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--zoom2"))
            zoom2 = true;
        else if (option == QLatin1String("--at-once") && !arguments.isEmpty())
            atOnce = arguments.takeFirst().toInt();
        else
            arguments = {}; // a usage error below
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: trovaline-batch-bench [--at-once N] [--zoom2] INPUT_FOLDER "
                             "OUTPUT_FOLDER\n       trovaline-batch-bench --chosen-at-once\n");
        return 2;
    }
    PrintingDialogs dialogs;
    QTemporaryDir settingsFolder; // the user's own choices stay untouched
    SettingsStore settings(settingsFolder.filePath(QStringLiteral("settings.ini")));
    Form1::Environment environment =
        Form1::environmentWith(settingsFolder.path(), QDir::tempPath());
    environment.conversionsAtOnce = atOnce;
    Form1 form(dialogs, settings, environment);
    const QDir input(arguments[0]);
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("ListView1"));
    for (const QFileInfo &file : input.entryInfoList(QDir::Files, QDir::Name))
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{file.absoluteFilePath()}));
    form.findChild<QRadioButton *>(zoom2 ? QStringLiteral("Option1") : QStringLiteral("Option5"))
        ->setChecked(true);
    form.findChild<QRadioButton *>(QStringLiteral("Option22"))->setChecked(true);
    form.findChild<QSlider *>(QStringLiteral("Slider1"))->setValue(85);
    form.findChild<QLineEdit *>(QStringLiteral("Text1"))
        ->setText(QDir(arguments[1]).absolutePath() + QLatin1Char('/'));
    form.show();
    form.PushButton2_Click();
    return dialogs.failed ? 1 : 0;
}
