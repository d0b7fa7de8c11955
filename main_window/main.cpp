#include <QApplication>

#include "batch/converter_deployment.h"
#include "main_window/main_window.h"
#include "platform/qt_dialogs.h"
#include "settings/settings_store.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // What runs of a killed window left behind goes now.
    ConverterDeployment::removeAbandoned();
    SettingsStore settings;
    QtDialogs dialogs;
    Form1 window(dialogs, settings);
    dialogs.setParent(&window);
    window.show();
    return app.exec();
}
