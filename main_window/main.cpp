/*
 * Starts the program: it reads the command line into start paths, reports refused options on
 * stderr, and clears what killed runs left behind. It then shows the window and hands it the paths
 * before entering the event loop.
 */
#include <cstdio>

#include <QApplication>

#include "batch/converter_deployment.h"
#include "main_window/main_window.h"
#include "main_window/start_paths.h"
#include "platform/file_names.h"
#include "platform/qt_dialogs.h"
#include "settings/settings_store.h"

int main(int argc, char *argv[])
{
    // Takes Qt's own options (-style, -platform) out of the arguments.
    QApplication app(argc, argv);
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    const StartArguments start = ReadStartArguments(arguments, CurrentFolderBytes());
    // Refused options are only reported; the program still starts with the accepted paths.
    for (const QByteArray &option : start.refused) {
        std::fprintf(stderr,
                     "trovaline: unknown option %s (a file whose name begins with - goes after "
                     "--)\n",
                     qPrintable(EscapedFileName(option)));
    }
    // What runs of a killed window left behind goes now.
    ConverterDeployment::removeAbandoned();
    SettingsStore settings;
    QtDialogs dialogs;
    Form1 window(dialogs, settings);
    dialogs.setParent(&window);
    window.show();
    // The paths are queued on a timer, so the list fills only once exec starts the event loop.
    window.openStartPaths(start.paths);
    return app.exec();
}
