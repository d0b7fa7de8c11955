#pragma once

#include <QString>

// Every message box of the program goes through this, so that tests can answer them.
class Dialogs
{
public:
    enum class Icon { None, Warning };

    virtual ~Dialogs() = default;

    // A modal box with one OK button; returns when it is closed.
    virtual void message(const QString &title, const QString &text, Icon icon) = 0;
};
