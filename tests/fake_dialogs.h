#pragma once

#include <functional>

#include <QList>
#include <QString>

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

    QStringList texts() const
    {
        QStringList all;
        for (const Shown &s : shown)
            all.append(s.text);
        return all;
    }

    QList<Shown> shown;
    std::function<void(const Shown &)> onMessage;
};
