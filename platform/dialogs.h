#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every message box of the program goes through this, so that tests can answer them.
class Dialogs
{
public:
    enum class Icon { None, Warning };

    virtual ~Dialogs() = default;

    // A modal box with one OK button; returns when it is closed.
    virtual void message(const QString &title, const QString &text, Icon icon) = 0;
    // The same with details the user can open: scrollable and copyable, however long. No
    // details button when details is empty.
    virtual void detailedMessage(const QString &title, const QString &text, const QString &details,
                                 Icon icon) = 0;
    // The folder browser, opened at start when it is not empty. Returns the chosen folder's
    // full path without a trailing separator (except at a root), or empty when cancelled.
    virtual QString chooseFolder(QWidget *owner, const QString &prompt, const QString &start) = 0;

    struct FileChoice
    {
        QStringList paths;    // full paths, in the order picked; empty when cancelled
        bool tooMany = false; // the selection did not fit the dialog's name buffer
    };
    // The open-file dialog, several files allowed. filter: "Description|*.a;*.b".
    virtual FileChoice chooseFiles(QWidget *owner, const QString &title, const QString &filter) = 0;
    // The input box; empty when cancelled or cleared.
    virtual QString askText(const QString &title, const QString &prompt, const QString &answer) = 0;
    // A box with Yes and No and no icon; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
};
