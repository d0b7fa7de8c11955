/*
 * Keeps its own text line and returns it from text(), so QProgressBar paints it unchanged;
 * setProgressText repaints at once.
 */
#include "platform/text_progress_bar.h"

#include <algorithm>

TextProgressBar::TextProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(true);
}

QString TextProgressBar::text() const
{
    return line_;
}

int TextProgressBar::progressValue() const
{
    return value();
}

void TextProgressBar::setProgressValue(int value)
{
    // With a range of 0..100, 150 shows as 100 and -5 as 0.
    setValue(std::clamp(value, minimum(), maximum()));
}

QString TextProgressBar::progressText() const
{
    return line_;
}

void TextProgressBar::setProgressText(const QString &text)
{
    line_ = text;
    update();
}
