#include "main_window/main_window.h"

Form1::Form1(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Trovaline"));
}
