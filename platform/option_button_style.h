#pragma once

#include <QProxyStyle>

// Option buttons and frames drawn as the window's layout was designed: the caption of an
// option button starts where the text boxes placed in the gaps of "Zoom          x" and
// "Reduce to 1/          the size" expect it, and a frame is only its outline, white inside
// like the window (Fusion tints the inside of a frame grey). An option button's focus frame
// goes around the parts of its caption that a text box laid over it leaves in view.
class OptionButtonStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    void drawFocusAroundBoxes(const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const;
};
