/*
 * Builds a fixed light palette, measures contrast as WCAG defines it, and checks styles against
 * that palette by drawing sample controls. ContrastRatio turns two colours into a ratio of
 * relative luminances; TextContrast applies it to an image, taking the commonest colour as
 * background; drawsWithPalette draws a push button, a progress bar and a header into an image and
 * passes only if TextContrast gives each one 4.5 or more. LightStyleInstead uses that test first
 * on the given style, then on its name with "dark" removed, then on Fusion.
 */
#include "platform/light_palette.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionProgressBar>

QPalette LightPalette()
{
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QColor face(239, 239, 239);    // push buttons, the list's header, the bar's groove
    const QColor greyText(96, 96, 96);   // greyed: 6.2:1 on white, 5.3:1 on the button face
    const QColor selected(30, 100, 160); // white text on it: 6.2:1

    QPalette palette;
    // Active and Inactive get identical colours, so the window looks the same with or without
    // focus; Disabled differs only in text, highlight and highlighted text.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool greyed = group == QPalette::Disabled;
        const QColor text = greyed ? greyText : black;
        palette.setColor(group, QPalette::Window, white);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, white);
        palette.setColor(group, QPalette::AlternateBase, QColor(247, 247, 247));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, greyText);
        palette.setColor(group, QPalette::Button, face);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Midlight, face.lighter(110));
        palette.setColor(group, QPalette::Mid, face.darker(130));
        palette.setColor(group, QPalette::Dark, face.darker(150));
        palette.setColor(group, QPalette::Shadow, QColor(118, 118, 118));
        palette.setColor(group, QPalette::Highlight, greyed ? QColor(145, 145, 145) : selected);
        palette.setColor(group, QPalette::HighlightedText, greyed ? black : white);
        palette.setColor(group, QPalette::Link, QColor(0, 0, 200));
        palette.setColor(group, QPalette::LinkVisited, QColor(110, 0, 160));
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        palette.setColor(group, QPalette::ToolTipText, black);
    }
    return palette;
}

namespace {

double luminance(const QColor &colour)
{
    auto channel = [](double value) {
        // Undoes sRGB gamma for a channel in 0..1: at most 0.04045 it is linear over 12.92, above
        // it follows the 2.4 power curve. White gives 1 on every channel, luminance 1; black gives
        // 0.
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

} // namespace

double ContrastRatio(const QColor &one, const QColor &other)
{
    const double a = luminance(one);
    const double b = luminance(other);
    // The brighter colour always goes on top, so argument order does not matter: white and black
    // give (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

double TextContrast(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    // Only pixels inside the image are counted; an area wholly outside leaves counts empty, and
    // the result is 1, no contrast.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    if (counts.isEmpty())
        return 1;
    QRgb background = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // The strict > keeps the colour met first in the hash's iteration order when two counts
        // tie.
        if (it.value() > counts.value(background))
            background = it.key();
    }
    // Starting at 1 covers an area of one colour. Antialiased edge pixels fall between text and
    // background, so the maximum picks the text's own colour: black text on white reads 21
    // whatever greys its edges hold.
    double most = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        most = std::max(most, ContrastRatio(QColor(it.key()), QColor(background)));
    return most;
}

namespace {

// A push button, a progress bar and a list header with their texts, drawn aside in palette:
// each text must stand out at 4.5:1. A dark variant paints the button's face dark; Adwaita
// draws the bar's text and the header's in a faint grey.
bool drawsWithPalette(const QStyle &style, const QPalette &palette, const QFont &font)
{
    QImage picture(240, 32, QImage::Format_ARGB32_Premultiplied);
    auto drawn = [&](auto &&draw) {
        // Each control is drawn on a fresh fill of the window colour, so one drawing leaves
        // nothing behind for the next.
        picture.fill(palette.color(QPalette::Window));
        QPainter painter(&picture);
        painter.setFont(font);
        draw(painter);
        painter.end();
        return TextContrast(picture, picture.rect()) >= 4.5;
    };
    auto prepared = [&](QStyleOption &option) {
        option.rect = picture.rect();
        option.palette = palette;
        option.fontMetrics = QFontMetrics(font);
        option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Horizontal;
    };
    QStyleOptionButton button;
    prepared(button);
    button.state |= QStyle::State_Raised;
    button.text = QStringLiteral("Start Changing");
    QStyleOptionProgressBar bar;
    prepared(bar);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = 0;
    bar.text = QStringLiteral("Progress Bar");
    bar.textVisible = true;
    QStyleOptionHeader header;
    prepared(header);
    header.text = QStringLiteral("JPG File(s)");
    // && stops at the first control that fails, so a style that fails on the button is never asked
    // to draw the bar or header.
    return drawn([&](QPainter &p) { style.drawControl(QStyle::CE_PushButton, &button, &p); }) &&
           drawn([&](QPainter &p) { style.drawControl(QStyle::CE_ProgressBar, &bar, &p); }) &&
           drawn([&](QPainter &p) { style.drawControl(QStyle::CE_Header, &header, &p); });
}

} // namespace

QStyle *LightStyleInstead(const QStyle *style, const QPalette &palette, const QFont &font)
{
    // A null style and a style that already reads both give null, so the caller keeps what it has.
    if (!style || drawsWithPalette(*style, palette, font))
        return nullptr;
    QStringList candidates;
    QString light = style->name();
    // "-dark" goes first: "Adwaita-Dark" becomes "Adwaita", whereas removing "dark" first would
    // leave "Adwaita-".
    light.remove(QLatin1String("-dark"), Qt::CaseInsensitive);
    light.remove(QLatin1String("dark"), Qt::CaseInsensitive);
    // The light sibling is tried only when the name held "dark" and something remains; Fusion is
    // always the last candidate.
    if (light != style->name() && !light.isEmpty())
        candidates.append(light);
    candidates.append(QStringLiteral("Fusion"));
    for (const QString &name : std::as_const(candidates)) {
        // A rejected candidate is deleted when instead goes out of scope; release hands the
        // passing one to the caller.
        std::unique_ptr<QStyle> instead(QStyleFactory::create(name));
        if (instead && drawsWithPalette(*instead, palette, font))
            return instead.release();
    }
    return nullptr;
}
