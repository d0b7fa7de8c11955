#include "platform/qt_dialogs.h"

#include <QMessageBox>

QtDialogs::QtDialogs(QWidget *parent)
    : parent_(parent)
{
}

void QtDialogs::setParent(QWidget *parent)
{
    parent_ = parent;
}

void QtDialogs::message(const QString &title, const QString &text, Icon icon)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent_);
    box.exec();
}
