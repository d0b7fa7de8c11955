#include "platform/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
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

QString QtDialogs::chooseFolder(QWidget *owner, const QString &prompt, const QString &start)
{
    const QString folder = QFileDialog::getExistingDirectory(owner, prompt, start);
    if (folder.isEmpty())
        return {};
    // Without a trailing separator, except at a root.
    return QDir::toNativeSeparators(QDir::cleanPath(folder));
}
