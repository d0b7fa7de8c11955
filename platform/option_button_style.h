#pragma once

#include <QProxyStyle>

// Option buttons whose caption starts where the window's layout expects it: the text boxes
// placed in the gaps of "Zoom          x" and "Reduce to 1/          the size" would
// otherwise cover part of the caption.
class OptionButtonStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};
