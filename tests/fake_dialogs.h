#pragma once

#include <functional>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "platform/dialogs.h"

// Answers every dialog at once and records what it showed.
class FakeDialogs : public Dialogs
{
public:
    struct Shown
    {
        QString title;
        QString text;
        Icon icon;
        QString details; // the box's details; empty when it has none
    };

    void message(const QString &title, const QString &text, Icon icon) override
    {
        detailedMessage(title, text, {}, icon);
    }

    void detailedMessage(const QString &title, const QString &text, const QString &details,
                         Icon icon) override
    {
        shown.append({title, text, icon, details});
        // Runs after the append, so the callback already finds its box as the last entry of
        // `shown`.
        if (onMessage)
            onMessage(shown.last());
    }

    QString chooseFolder(QWidget *, const QString &prompt, const QString &start) override
    {
        folderRequests.append({prompt, start});
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }

    FileChoice chooseFiles(QWidget *, const QString &title, const QString &filter) override
    {
        fileRequests.append({title, filter});
        // With no answer queued, the default FileChoice is returned.
        return fileAnswers.isEmpty() ? FileChoice{} : fileAnswers.takeFirst();
    }

    QString askText(const QString &title, const QString &prompt, const QString &answer) override
    {
        // Prompts are recorded with Icon::None and no details, and they do not call `onMessage`.
        shown.append({title, prompt, Icon::None, {}});
        textDefaults.append(answer);
        return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
    }

    bool askYesNo(const QString &title, const QString &text) override
    {
        shown.append({title, text, Icon::None, {}});
        // Each call takes one queued answer.
        return !yesNoAnswers.isEmpty() && yesNoAnswers.takeFirst();
    }

    // The texts come in call order, with prompts and questions included.
    QStringList texts() const
    {
        QStringList all;
        for (const Shown &s : shown)
            all.append(s.text);
        return all;
    }

    QList<Shown> shown;
    QList<QPair<QString, QString>> folderRequests; // prompt and start folder
    QStringList folderAnswers;                     // taken in turn; none left: cancelled
    QList<QPair<QString, QString>> fileRequests;   // title and filter
    QList<FileChoice> fileAnswers;
    QStringList textDefaults; // the default answer each input box offered
    QStringList textAnswers;
    QList<bool> yesNoAnswers; // none left: No
    std::function<void(const Shown &)> onMessage;
};
