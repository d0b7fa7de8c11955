#include <QApplication>

#include "main_window/main_window.h"
#include "platform/qt_dialogs.h"
#include "settings/settings_store.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SettingsStore settings;
    QtDialogs dialogs;
    Form1 window(dialogs, settings);
    dialogs.setParent(&window);
    window.show();
    return app.exec();
}
