// Regenerates trovaline.png and HAND-M.CUR. Outside the default build; from the repository root:
//   cmake --build build --target trovaline-make-assets && build/trovaline-make-assets resources

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// Flat colours; the dark outline keeps the shapes distinct at 16 px.
const QColor Ink(0x26, 0x32, 0x38);
const QColor Sky(0x7c, 0xc4, 0xf5);
const QColor Sun(0xff, 0xce, 0x3a);
const QColor HillBack(0x5c, 0xb8, 0x5c);
const QColor HillFront(0x2e, 0x8b, 0x57);
const QColor Frame(0xf7, 0xf4, 0xec);
const QColor Arrow(0xf5, 0x7c, 0x1f);

// Double-headed arrow along the x axis, centred on 0; rotated into place later.
QPolygonF arrowShape(qreal length, qreal shaft, qreal headWidth, qreal headLength)
{
    const qreal h = length / 2, s = shaft / 2, w = headWidth / 2, b = h - headLength;
    return QPolygonF(
        {{-h, 0}, {-b, -w}, {-b, -s}, {b, -s}, {b, -w}, {h, 0}, {b, w}, {b, s}, {-b, s}, {-b, w}});
}

QImage makeIcon()
{
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF outer(14, 30, 228, 196);
    p.setPen(QPen(Ink, 8));
    p.setBrush(Frame);
    p.drawRoundedRect(outer, 28, 28);

    const QRectF photo = outer.adjusted(18, 18, -18, -18);
    QPainterPath clip;
    clip.addRoundedRect(photo, 12, 12);
    p.save();
    p.setClipPath(clip);
    p.fillRect(photo, Sky);
    p.setPen(Qt::NoPen);
    p.setBrush(Sun);
    p.drawEllipse(QPointF(82, 90), 22, 22);
    p.setBrush(HillBack);
    p.drawEllipse(QPointF(190, 250), 130, 100);
    p.setBrush(HillFront);
    p.drawEllipse(QPointF(40, 260), 150, 90);
    p.restore();
    p.setPen(QPen(Ink, 6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(photo, 12, 12);

    // Bottom-left to top-right: the usual "resize" diagonal.
    p.translate(128, 128);
    p.rotate(-45);
    p.setPen(QPen(Ink, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Arrow);
    p.drawPolygon(arrowShape(250, 30, 78, 62));
    return img;
}

// Pointing hand on a 32x32 grid: true where the hand covers the pixel.
struct HandMask
{
    bool on[32][32] = {};
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < 32 && y < 32 && on[y][x]; }
};

HandMask handMask()
{
    QImage m(32, 32, QImage::Format_ARGB32);
    m.fill(Qt::transparent);
    QPainter p(&m);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // No antialiasing: a cursor wants crisp one-pixel edges.
    p.drawRoundedRect(QRectF(7, 1, 7, 18), 3.5, 3.5);  // index finger
    p.drawRoundedRect(QRectF(13, 9, 5, 10), 2.5, 2.5); // folded fingers
    p.drawRoundedRect(QRectF(17, 10, 5, 10), 2.5, 2.5);
    p.drawRoundedRect(QRectF(21, 11, 5, 10), 2.5, 2.5);
    p.drawRoundedRect(QRectF(7, 14, 19, 13), 3, 3);                           // palm
    p.drawPolygon(QPolygonF({{2, 17}, {5, 15}, {8, 17}, {11, 24}, {8, 25}})); // thumb
    p.drawEllipse(QRectF(1.5, 15, 5, 5));
    p.drawRect(QRectF(10, 26, 14, 5)); // wrist
    p.end();

    HandMask h;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            h.on[y][x] = qAlpha(m.pixel(x, y)) > 0;
    return h;
}

constexpr int HotX = 10, HotY = 1; // centre of the index fingertip

QImage makeCursorImage()
{
    const HandMask h = handMask();
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (!h.at(x, y))
                continue;
            const bool edge =
                !h.at(x - 1, y) || !h.at(x + 1, y) || !h.at(x, y - 1) || !h.at(x, y + 1);
            img.setPixel(x, y, edge ? 0xff000000 : 0xffffffff);
        }
    // Creases between the folded fingers and along the index finger.
    for (int y = 12; y <= 16; ++y) {
        img.setPixel(17, y + 1, 0xff000000);
        img.setPixel(21, y + 2, 0xff000000);
    }
    for (int y = 14; y <= 18; ++y)
        img.setPixel(13, y, 0xff000000);
    return img;
}

void putLE(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Classic .cur: ICONDIR, one entry, BITMAPINFOHEADER, BGRA XOR image, 1-bit AND mask.
QByteArray encodeCursor(const QImage &img, int hotX, int hotY)
{
    const int w = img.width(), h = img.height();
    const int maskStride = ((w + 31) / 32) * 4;
    const quint32 xorSize = w * h * 4, andSize = maskStride * h;
    const quint32 dibSize = 40 + xorSize + andSize;

    QByteArray out;
    putLE(out, 0, 2); // reserved
    putLE(out, 2, 2); // type: cursor
    putLE(out, 1, 2); // image count
    putLE(out, w, 1);
    putLE(out, h, 1);
    putLE(out, 0, 1); // palette size
    putLE(out, 0, 1); // reserved
    putLE(out, hotX, 2);
    putLE(out, hotY, 2);
    putLE(out, dibSize, 4);
    putLE(out, 22, 4); // image offset, right after this entry

    putLE(out, 40, 4);
    putLE(out, w, 4);
    putLE(out, h * 2, 4); // XOR and AND halves stacked
    putLE(out, 1, 2);     // planes
    putLE(out, 32, 2);    // bits per pixel
    putLE(out, 0, 4);     // BI_RGB
    putLE(out, xorSize + andSize, 4);
    for (int i = 0; i < 4; ++i)
        putLE(out, 0, 4); // resolution and palette counts

    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = img.pixel(x, y);
            out.append(char(qBlue(c)));
            out.append(char(qGreen(c)));
            out.append(char(qRed(c)));
            out.append(char(qAlpha(c)));
        }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(img.pixel(x, y)) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!makeIcon().convertToFormat(QImage::Format_ARGB32).save(dir + "/trovaline.png", "PNG")) {
        std::fprintf(stderr, "cannot write %s/trovaline.png\n", qPrintable(dir));
        return 1;
    }
    if (!writeFile(dir + "/HAND-M.CUR", encodeCursor(makeCursorImage(), HotX, HotY)))
        return 1;
    std::printf("wrote %s/trovaline.png and %s/HAND-M.CUR (hotspot %d,%d)\n", qPrintable(dir),
                qPrintable(dir), HotX, HotY);
    return 0;
}
