#include "platform/whole_pixels.h"

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QRect>

namespace {

// The picture's first and last rows kept; rows taken out of the middle, or the middle one
// repeated, until it is height rows high. The same for columns.
QImage fitted(const QImage &picture, int width, int height)
{
    auto sourceOf = [](int at, int have, int want) {
        const int half = want / 2;
        if (at < half)
            return qMin(at, have - 1);
        const int fromEnd = want - 1 - at;
        return qMax(have - 1 - fromEnd, 0);
    };
    QImage out(width, height, picture.format());
    for (int y = 0; y < out.height(); ++y) {
        const QRgb *from = reinterpret_cast<const QRgb *>(
            picture.constScanLine(sourceOf(y, picture.height(), height)));
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            to[x] = from[sourceOf(x, picture.width(), width)];
    }
    return out;
}

} // namespace

void drawOnWholePixels(QPainter *painter, const QRect &rect,
                       const std::function<void(QPainter &)> &draw,
                       const std::function<void(QImage &)> &edit)
{
    if (rect.isEmpty())
        return;
    const qreal ratio = painter->device()->devicePixelRatioF();
    QImage picture(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter aside(&picture);
        aside.translate(-rect.topLeft());
        draw(aside);
    }
    if (edit)
        edit(picture);

    // The pixels the control covers: its edges rounded, as the window clips its painting.
    const QTransform toDevice = painter->deviceTransform();
    const QPointF topLeft = toDevice.map(QPointF(rect.topLeft()));
    const QPointF bottomRight =
        toDevice.map(QPointF(rect.topLeft()) + QPointF(rect.width(), rect.height()));
    const QPoint first(qRound(topLeft.x()), qRound(topLeft.y()));
    const QPoint end(qRound(bottomRight.x()), qRound(bottomRight.y()));
    if (picture.isNull() || end.x() <= first.x() || end.y() <= first.y())
        return; // nothing of it reaches a whole pixel
    QImage placed = fitted(picture, end.x() - first.x(), end.y() - first.y());
    placed.setDevicePixelRatio(ratio);
    const qreal scale = toDevice.m11() != 0 ? toDevice.m11() : ratio;
    painter->drawImage(QPointF(rect.topLeft()) + (QPointF(first) - topLeft) / scale, placed);
}
