#pragma once

#include <QProxyStyle>

class QStyleOptionFrame;

// Option buttons and frames drawn as the window's layout was designed: the caption of an
// option button starts where the text boxes placed in the gaps of "Zoom          x" and
// "Reduce to 1/          the size" expect it, and a frame is only its outline, white inside
// like the window (Fusion tints the inside of a frame grey). An option button's focus frame
// goes around the parts of its caption that a text box laid over it leaves in view. The
// circle and the caption are placed here, not by the base style, so that the caption starts at
// the same place under every style (Adwaita's own circle is larger). scale draws the layout
// smaller or larger than designed.
class OptionButtonStyle : public QProxyStyle
{
public:
    explicit OptionButtonStyle(QStyle *base = nullptr, qreal scale = 1);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    qreal scale_;
    // The row of the outline's top edge where the base style draws frame.
    int topLineOf(const QStyleOptionFrame &frame, const QWidget *widget) const;
    void drawFocusAroundBoxes(const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const;
};
