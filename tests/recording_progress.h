#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/progress_display.h"

// Records every text and value a progress display is given.
class RecordingProgress : public ProgressDisplay
{
public:
    int progressValue() const override { return value; }
    void setProgressValue(int v) override
    {
        value = v;
        values.append(v);
    }
    QString progressText() const override { return text; }
    void setProgressText(const QString &t) override
    {
        text = t;
        texts.append(t);
        if (onText)
            onText(t);
    }

    int value = 0;
    QString text;
    QList<int> values;
    QStringList texts;
    std::function<void(const QString &)> onText; // called with every text given
};
