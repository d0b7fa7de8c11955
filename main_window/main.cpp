#include <QApplication>

#include "main_window/main_window.h"
#include "platform/qt_dialogs.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QtDialogs dialogs;
    Form1 window(dialogs);
    dialogs.setParent(&window);
    window.show();
    return app.exec();
}
