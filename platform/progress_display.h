#pragma once

#include <QString>

// A progress value from 0 to 100 with one line of text, as the batch run shows it.
class ProgressDisplay
{
public:
    virtual ~ProgressDisplay() = default;

    virtual int progressValue() const = 0;
    virtual void setProgressValue(int value) = 0;
    virtual QString progressText() const = 0;
    virtual void setProgressText(const QString &text) = 0;
};
