#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through this, so that tests can answer them.
class Dialogs
{
public:
    enum class Icon { None, Warning };

    virtual ~Dialogs() = default;

    // A modal box with one OK button; returns when it is closed.
    virtual void message(const QString &title, const QString &text, Icon icon) = 0;
    // The folder browser, opened at start when it is not empty. Returns the chosen folder's
    // full path without a trailing separator (except at a root), or empty when cancelled.
    virtual QString chooseFolder(QWidget *owner, const QString &prompt, const QString &start) = 0;
};
