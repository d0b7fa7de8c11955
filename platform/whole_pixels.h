#pragma once

#include <functional>

class QImage;
class QPainter;
class QRect;

// Draws a frame of rect so that its edges land on whole screen pixels inside the control, at
// any screen scale. At a fractional scale (125 %, 150 %) a control can start between two
// pixels; a frame drawn there is resampled or rounded out of the control, and its lines thin
// to nothing or are cut off. draw paints the frame at rect on a picture of its own (edit may
// then change the picture's pixels); the picture is fitted to the pixels the control covers,
// by dropping or repeating a row or column in its middle, so that every edge stays.
void drawOnWholePixels(QPainter *painter, const QRect &rect,
                       const std::function<void(QPainter &)> &draw,
                       const std::function<void(QImage &)> &edit = {});
