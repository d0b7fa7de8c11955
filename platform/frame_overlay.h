#pragma once

#include <QWidget>

class QFrame;

// Draws a framed control's frame once more, above everything inside it. At a fractional screen
// scale (125 %, 150 %) the children of a list (its viewport and header) are rounded out to
// whole pixels and can cover the frame's edge; the frame drawn last stays whole. The overlay
// takes no mouse or drop events: they go to the control beneath.
class FrameOverlay : public QWidget
{
public:
    explicit FrameOverlay(QFrame *framed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QFrame *framed_;
};
