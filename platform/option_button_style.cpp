#include "platform/option_button_style.h"

int OptionButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                   const QWidget *widget) const
{
    // A 13-pixel circle and 4 pixels before the caption, as the layout was drawn for.
    if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
        return 13;
    if (metric == PM_RadioButtonLabelSpacing)
        return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
