#pragma once

#include <cstdint>

#include <QSize>
#include <QString>
#include <QStringList>

// The numbers and texts that go into one converter run. Throw StepFailure on a failure.

// Halves go to the even neighbour; outside the 16-bit range is an overflow.
std::int16_t toInt16(double value);
// A control's text read as a decimal number, then as toInt16.
std::int16_t textToInt16(const QString &text);

// Enlarge N times: N x 100, where N is the text of the zoom box.
std::int16_t zoomPercent(const QString &factorText);
// Reduce to 1/N: (1 / N) x 100, rounded.
std::int16_t reducePercent(const QString &divisorText);

// Smart-Detect, 1 to 100. A JPEG: the quality its own quantisation tables were made with
// (jpegFileQuality). Anything else, and a JPEG whose tables cannot be read: sizeRatioQuality
// of the probe and the file's length. A file of length 0 fails.
std::int16_t EstimateJpegQuality(QSize probe, const QString &path);
// 101 less the compression ratio of the file against 24-bit pixels, 1 to 100. An empty probe
// (no size) gives 100; a length of 0 fails.
std::int16_t sizeRatioQuality(QSize probe, qint64 fileLength);

// The converter's words after the program: -resize P% P% -q Q -o OUTPUT INPUT.
QStringList converterArguments(std::int16_t scalePercent, std::int16_t quality,
                               const QString &output, const QString &input);
// The same run as one command-line text, quoted as a command interpreter would read it.
QString converterCommandLine(const QString &converterCommand, std::int16_t scalePercent,
                             std::int16_t quality, const QString &output, const QString &input);
