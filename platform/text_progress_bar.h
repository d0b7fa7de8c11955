#pragma once

#include <QProgressBar>

#include "platform/progress_display.h"

// A progress bar that shows its text line as it is: QProgressBar's own format would expand
// "%p" and the like inside file names.
class TextProgressBar : public QProgressBar, public ProgressDisplay
{
    Q_OBJECT

public:
    explicit TextProgressBar(QWidget *parent = nullptr);

    QString text() const override;

    int progressValue() const override;
    // Values beyond the range show as its end instead of being ignored.
    void setProgressValue(int value) override;
    QString progressText() const override;
    void setProgressText(const QString &text) override;

private:
    QString line_;
};
