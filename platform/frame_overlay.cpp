/*
 * Lays a transparent child widget over a QFrame and paints that frame's shape again on top of the
 * frame's own children. The event filter keeps the overlay the size of the frame and raises it
 * again whenever a child is added, so it stays last in stacking order. Painting fills in the style
 * option QFrame would build, has the frame's style draw CE_ShapedFrame through drawOnWholePixels,
 * and passes keepOutermostLines along to cut the drawn frame down to its outer lines.
 */
#include "platform/frame_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QStyleOptionFrame>

#include "platform/whole_pixels.h"

namespace {

// Only the outermost line of each edge: where a line is two pixels wide (at 200 %), its inner
// half lies under the control's contents, which hide it when the frame is drawn first.
void keepOutermostLines(QImage &frame)
{
    // The copy is read while frame is cleared and refilled, so every visibility test sees the
    // style's drawing, not pixels already kept.
    const QImage drawn = frame.copy();
    frame.fill(Qt::transparent);
    auto keep = [&](int x, int y) { frame.setPixel(x, y, drawn.pixel(x, y)); };
    auto seen = [&](int x, int y) { return qAlpha(drawn.pixel(x, y)) != 0; };
    // Rows keep their leftmost and rightmost visible pixel (the left and right edges), columns
    // their topmost and bottommost (top and bottom). A top edge two pixels high keeps only row 0:
    // row 1 gives up just its end pixels, and the column scan stops at row 0 in every column.
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (seen(x, y)) {
                keep(x, y);
                break;
            }
        }
        for (int x = drawn.width() - 1; x >= 0; --x) {
            if (seen(x, y)) {
                keep(x, y);
                break;
            }
        }
    }
    for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (seen(x, y)) {
                keep(x, y);
                break;
            }
        }
        for (int y = drawn.height() - 1; y >= 0; --y) {
            if (seen(x, y)) {
                keep(x, y);
                break;
            }
        }
    }
}

} // namespace

FrameOverlay::FrameOverlay(QFrame *framed)
    : QWidget(framed)
    , framed_(framed)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(framed->rect());
    // Resizes reach the overlay only through this filter, so the geometry set just above stays in
    // step with the frame.
    framed->installEventFilter(this);
    raise();
}

bool FrameOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == framed_) {
        if (event->type() == QEvent::Resize)
            setGeometry(framed_->rect());
        else if (event->type() == QEvent::ChildAdded)
            raise(); // above children made later, such as scroll bars
    }
    // Events are watched, never consumed: the frame still gets its resizes and children.
    return QWidget::eventFilter(watched, event);
}

void FrameOverlay::paintEvent(QPaintEvent *)
{
    // What QFrame itself hands the style.
    QStyleOptionFrame option;
    option.initFrom(framed_);
    option.rect = rect();
    option.frameShape = QFrame::Shape(framed_->frameShape());
    option.lineWidth = framed_->lineWidth();
    option.midLineWidth = framed_->midLineWidth();
    if (framed_->frameShadow() == QFrame::Sunken)
        option.state |= QStyle::State_Sunken;
    else if (framed_->frameShadow() == QFrame::Raised)
        option.state |= QStyle::State_Raised;
    QPainter painter(this);
    drawOnWholePixels(
        &painter, rect(),
        [&](QPainter &aside) {
            framed_->style()->drawControl(QStyle::CE_ShapedFrame, &option, &aside, framed_);
        },
        keepOutermostLines);
}
