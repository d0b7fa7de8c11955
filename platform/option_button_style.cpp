#include "platform/option_button_style.h"

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyleOption>

namespace {

// Fusion's frame is a line at about 20 % cover over a tint of about 2 %; antialiased corners
// fall between. Anything fainter than this is tint.
const int kTintAlpha = 16;

} // namespace

int OptionButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                   const QWidget *widget) const
{
    // A 13-pixel circle and 4 pixels before the caption, as the layout was drawn for; a frame
    // places its title by the base style's own measures.
    if (qobject_cast<const QGroupBox *>(widget))
        return QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
        return 13;
    if (metric == PM_RadioButtonLabelSpacing)
        return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void OptionButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                      QPainter *painter, const QWidget *widget) const
{
    if (element != PE_FrameGroupBox || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The base style draws the frame aside; only its lines reach the window.
    const qreal ratio = painter->device()->devicePixelRatioF();
    QImage frame(option->rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    {
        QPainter aside(&frame);
        aside.translate(-option->rect.topLeft());
        QProxyStyle::drawPrimitive(element, option, &aside, widget);
    }
    for (int y = 0; y < frame.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            if (qAlpha(line[x]) < kTintAlpha)
                line[x] = 0;
        }
    }
    painter->drawImage(option->rect.topLeft(), frame);
}
