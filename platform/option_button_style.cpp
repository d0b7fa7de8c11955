#include "platform/option_button_style.h"

#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOption>

#include "platform/whole_pixels.h"

namespace {

// Fusion's frame is a line at about 20 % cover over a tint of about 2 %; antialiased corners
// fall between. Anything fainter than this is tint.
const int kTintAlpha = 16;

} // namespace

OptionButtonStyle::OptionButtonStyle(QStyle *base, qreal scale)
    : QProxyStyle(base)
    , scale_(scale)
{
}

int OptionButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                   const QWidget *widget) const
{
    // A 13-pixel circle and 4 pixels before the caption, as the layout was drawn for; a frame
    // places its title by the base style's own measures.
    if (qobject_cast<const QGroupBox *>(widget))
        return QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
        return qRound(13 * scale_);
    if (metric == PM_RadioButtonLabelSpacing)
        return qRound(4 * scale_);
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect OptionButtonStyle::subElementRect(SubElement element, const QStyleOption *option,
                                        const QWidget *widget) const
{
    const QRect &rect = option->rect;
    const int side = pixelMetric(PM_ExclusiveIndicatorWidth, option, widget);
    switch (element) {
    case SE_RadioButtonIndicator:
        return visualRect(option->direction, rect,
                          QRect(rect.x(), rect.y() + (rect.height() - side) / 2, side, side));
    case SE_RadioButtonContents: {
        const int start = side + pixelMetric(PM_RadioButtonLabelSpacing, option, widget);
        return visualRect(option->direction, rect,
                          QRect(rect.x() + start, rect.y(), rect.width() - start, rect.height()));
    }
    case SE_RadioButtonFocusRect: {
        // Around the caption's text, within the control.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button || button->text.isEmpty())
            return subElementRect(SE_RadioButtonIndicator, option, widget);
        const QRect text =
            itemTextRect(option->fontMetrics,
                         visualRect(option->direction, rect,
                                    subElementRect(SE_RadioButtonContents, option, widget)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         option->state & State_Enabled, button->text);
        return text.adjusted(-2, -1, 2, 1).intersected(rect);
    }
    case SE_RadioButtonClickRect:
        return rect; // as on the form it was drawn for: the whole control
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}

void OptionButtonStyle::drawControl(ControlElement element, const QStyleOption *option,
                                    QPainter *painter, const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element != CE_RadioButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionButton part = *button;
    part.rect = subElementRect(SE_RadioButtonIndicator, button, widget);
    drawPrimitive(PE_IndicatorRadioButton, &part, painter, widget);
    part.rect = subElementRect(SE_RadioButtonContents, button, widget);
    drawControl(CE_RadioButtonLabel, &part, painter, widget);
    if (button->state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        static_cast<QStyleOption &>(focus) = *button;
        focus.rect = subElementRect(SE_RadioButtonFocusRect, button, widget);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

void OptionButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                      QPainter *painter, const QWidget *widget) const
{
    if (element == PE_FrameFocusRect && qobject_cast<const QRadioButton *>(widget)) {
        drawFocusAroundBoxes(option, painter, widget);
        return;
    }
    if (element != PE_FrameGroupBox || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    QStyleOptionFrame placed;
    if (frame)
        placed = *frame;
    else
        static_cast<QStyleOption &>(placed) = *option;
    if (frame && widget && !qFuzzyCompare(scale_, 1)) {
        // The base style puts the outline below the title by measures of its own that do not
        // shrink with the layout (Fusion: a check circle's height): the outline is moved up to
        // where the designed frame has it, in proportion, clear of the controls inside.
        QStyleOptionFrame designed = *frame;
        QFont font = widget->font();
        font.setPointSizeF(font.pointSizeF() / scale_);
        designed.fontMetrics = QFontMetrics(font);
        designed.rect = QRect(0, 0, qRound(frame->rect.width() / scale_),
                              qRound(frame->rect.height() / scale_));
        const int wanted = qRound(topLineOf(designed, widget) * scale_);
        const int drawn = topLineOf(*frame, widget);
        if (wanted >= 0 && drawn > wanted)
            placed.rect.setTop(placed.rect.top() - (drawn - wanted));
    }
    // The base style draws the frame aside; only its lines reach the window, on whole pixels.
    drawOnWholePixels(
        painter, option->rect,
        [&](QPainter &aside) { QProxyStyle::drawPrimitive(element, &placed, &aside, widget); },
        [](QImage &picture) {
            for (int y = 0; y < picture.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    if (qAlpha(line[x]) < kTintAlpha)
                        line[x] = 0;
                }
            }
        });
}

int OptionButtonStyle::topLineOf(const QStyleOptionFrame &frame, const QWidget *widget) const
{
    QStyleOptionFrame aside = frame;
    aside.rect.moveTopLeft({0, 0});
    QImage picture(aside.rect.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QProxyStyle::drawPrimitive(PE_FrameGroupBox, &aside, &painter, widget);
    painter.end();
    const int middle = picture.width() / 2;
    for (int y = 0; y < picture.height(); ++y) {
        if (qAlpha(picture.pixel(middle, y)) >= kTintAlpha)
            return y;
    }
    return -1;
}

void OptionButtonStyle::drawFocusAroundBoxes(const QStyleOption *option, QPainter *painter,
                                             const QWidget *widget) const
{
    // A text box laid over the caption ("Reduce to 1/ [8] the size") splits the focus frame in
    // two, one around each visible part, instead of letting it run on under the box.
    const int kGap = 3;
    QList<QRect> parts{option->rect};
    if (const QWidget *parent = widget->parentWidget()) {
        for (const QLineEdit *box : parent->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
            const QRect over = box->geometry().translated(-widget->pos());
            if (!box->isVisible() || !over.intersects(widget->rect()))
                continue;
            QList<QRect> kept;
            for (const QRect &part : std::as_const(parts)) {
                if (part.right() < over.left() || part.left() > over.right()) {
                    kept.append(part);
                    continue;
                }
                const QRect before(QPoint(part.left(), part.top()),
                                   QPoint(over.left() - kGap, part.bottom()));
                const QRect after(QPoint(over.right() + kGap, part.top()), part.bottomRight());
                for (const QRect &piece : {before, after}) {
                    if (piece.width() > 2 * kGap)
                        kept.append(piece);
                }
            }
            parts = kept;
        }
    }
    const auto *focus = qstyleoption_cast<const QStyleOptionFocusRect *>(option);
    for (const QRect &part : std::as_const(parts)) {
        QStyleOptionFocusRect piece;
        if (focus)
            piece = *focus;
        else
            static_cast<QStyleOption &>(piece) = *option;
        piece.rect = part;
        QProxyStyle::drawPrimitive(PE_FrameFocusRect, &piece, painter, widget);
    }
}
