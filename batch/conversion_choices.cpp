/*
 * Turns the text of the window's controls into the 16-bit numbers one converter run takes,
 * estimates a picture's quality, and lays out the converter's arguments. Every number passes
 * through toInt16, which rounds and throws StepFailure when the value does not fit. textToInt16
 * adds parsing on top of it, and zoomPercent and reducePercent build on textToInt16. Their results
 * feed the argument list and the command-line text.
 */
#include "batch/conversion_choices.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include <QFileInfo>
#include <QLocale>

#include "batch/jpeg_quality.h"
#include "platform/error_trap.h"

std::int16_t toInt16(double value)
{
    // NaN and infinities fail as an overflow before the range test is reached.
    if (!std::isfinite(value))
        throw StepFailure(QLatin1String(failure::kOverflow));
    // The default rounding mode sends halves to the even neighbour.
    const double rounded = std::nearbyint(value);
    // The range test runs after rounding: 32767.4 gives 32767, but 32767.5 rounds to the even
    // 32768 and fails.
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max())
        throw StepFailure(QLatin1String(failure::kOverflow));
    return static_cast<std::int16_t>(rounded);
}

std::int16_t textToInt16(const QString &text)
{
    bool ok = false;
    // The C locale reads a '.' decimal point whatever the user's locale. Empty or non-numeric text
    // sets ok to false.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        throw StepFailure(QLatin1String(failure::kTypeMismatch));
    return toInt16(value);
}

std::int16_t zoomPercent(const QString &factorText)
{
    // The factor is rounded to a whole number before scaling: "1.5" gives 2 and then 200, and
    // "2.4" gives 2 and then 200.
    return toInt16(textToInt16(factorText) * 100.0);
}

std::int16_t reducePercent(const QString &divisorText)
{
    const std::int16_t n = textToInt16(divisorText);
    if (n == 0)
        throw StepFailure(QLatin1String(failure::kDivisionByZero));
    // For example, "3" gives 33.33, which rounds to 33. A zero divisor was already refused above,
    // so it never reaches the division.
    return toInt16(1.0 / n * 100.0);
}

std::int16_t EstimateJpegQuality(QSize probe, const QString &path)
{
    // QFileInfo reports 0 for a missing file as well, so a missing file fails here too.
    const qint64 length = QFileInfo(path).size();
    if (length == 0)
        throw StepFailure(QLatin1String(failure::kDivisionByZero));
    if (const std::optional<int> quality = jpegFileQuality(path))
        return static_cast<std::int16_t>(*quality);
    return sizeRatioQuality(probe, length);
}

std::int16_t sizeRatioQuality(QSize probe, qint64 fileLength)
{
    if (fileLength == 0)
        throw StepFailure(QLatin1String(failure::kDivisionByZero));
    const double w = probe.isValid() ? probe.width() : 0.0;
    const double h = probe.isValid() ? probe.height() : 0.0;
    // For example, a 1000 by 1000 probe and a 300000-byte file give a ratio of 3000000 / 300000 =
    // 10, and so a quality of 91.
    const double ratio = h * w * 3.0 / static_cast<double>(fileLength);
    const double v = std::nearbyint(101.0 - ratio);
    // A ratio of 101 or more gives 1. An invalid probe makes the ratio 0, so the value is 101 and
    // is cut to 100.
    if (v <= 0)
        return 1;
    if (v > 100)
        return 100;
    return static_cast<std::int16_t>(v);
}

QStringList converterArguments(std::int16_t scalePercent, std::int16_t quality,
                               const QString &output, const QString &input)
{
    // The same percentage is passed twice, once for the width and once for the height.
    const QString p = QString::number(scalePercent) + QLatin1Char('%');
    return {QStringLiteral("-resize"), p,      p,    QStringLiteral("-q"), QString::number(quality),
            QStringLiteral("-o"),      output, input};
}

QString converterCommandLine(const QString &converterCommand, std::int16_t scalePercent,
                             std::int16_t quality, const QString &output, const QString &input)
{
    const QString p = QString::number(scalePercent);
    const QChar quote = QLatin1Char('"');
    return converterCommand + QStringLiteral(" -resize ") + p + QStringLiteral("% ") + p +
           QStringLiteral("% ") + QStringLiteral(" -q ") + QString::number(quality) +
           QStringLiteral(" -o ") + quote + output + quote + QLatin1Char(' ') + quote + input +
           quote;
}
