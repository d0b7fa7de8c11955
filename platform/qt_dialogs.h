#pragma once

#include "platform/dialogs.h"

class QWidget;

// The real dialogs, modal to the window given.
class QtDialogs : public Dialogs
{
public:
    explicit QtDialogs(QWidget *parent = nullptr);

    void setParent(QWidget *parent);
    void message(const QString &title, const QString &text, Icon icon) override;
    QString chooseFolder(QWidget *owner, const QString &prompt, const QString &start) override;

private:
    QWidget *parent_;
};
