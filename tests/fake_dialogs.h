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
    };

    void message(const QString &title, const QString &text, Icon icon) override
    {
        shown.append({title, text, icon});
        if (onMessage)
            onMessage(shown.last());
    }

    QString chooseFolder(QWidget *, const QString &prompt, const QString &start) override
    {
        folderRequests.append({prompt, start});
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }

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
    std::function<void(const Shown &)> onMessage;
};
