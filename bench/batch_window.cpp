// Runs one "Start Changing" batch through the real window, headless, for timing:
//   trovaline-batch-bench INPUT_FOLDER OUTPUT_FOLDER
// Converts every file of INPUT_FOLDER at 1/2 size with a fixed quality of 85.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "main_window/main_window.h"
#include "platform/dialogs.h"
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: trovaline-batch-bench INPUT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    PrintingDialogs dialogs;
    QTemporaryDir settingsFolder; // the user's own choices stay untouched
    SettingsStore settings(settingsFolder.filePath(QStringLiteral("settings.ini")));
    Form1 form(dialogs, settings, Form1::environmentWith(settingsFolder.path(), QDir::tempPath()));
    const QDir input(QString::fromLocal8Bit(argv[1]));
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("ListView1"));
    for (const QFileInfo &file : input.entryInfoList(QDir::Files, QDir::Name))
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{file.absoluteFilePath()}));
    form.findChild<QRadioButton *>(QStringLiteral("Option5"))->setChecked(true);
    form.findChild<QRadioButton *>(QStringLiteral("Option22"))->setChecked(true);
    form.findChild<QSlider *>(QStringLiteral("Slider1"))->setValue(85);
    form.findChild<QLineEdit *>(QStringLiteral("Text1"))
        ->setText(QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + QLatin1Char('/'));
    form.show();
    form.PushButton2_Click();
    return dialogs.failed ? 1 : 0;
}
