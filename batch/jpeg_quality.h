#pragma once

#include <optional>

#include <QString>

#include "converter/picture_check.h"

// The IJG quality (1 to 100) a JPEG's quantisation tables were made with, as read from the
// tables the structure check reports. Nothing when the file is not a JPEG or the first
// component's (luma) table cannot be read.
//
// Tables made by scaling the standard ones (ITU T.81 Annex K, as libjpeg and nearly every
// program does): the quality whose luma table they hold, chroma deciding between qualities
// that make the same luma table. Other tables (a camera's own): the lowest quality whose
// standard tables are at least as fine as the file's, either in all their values added up or
// in four that sit far apart in the blocks (luma at 2 and 53 in natural order, chroma at 0
// and 63): the closest quality from the finer side, by one measure or the other. This is
// how ImageMagick and ExifTool estimate, and their readings are what users compare with.
std::optional<int> jpegQualityFromTables(const picture::Layout &layout);

// Reads the file's beginning up to its first scan (only as much as that takes) and its
// tables' quality.
std::optional<int> jpegFileQuality(const QString &path);
