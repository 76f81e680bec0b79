#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zam {

// Where a window goes in a screen's available area. The window's content has
// a fixed size; where the area is too small for it, the window shrinks to the
// area and shows the content in a scroll area, whose scroll bars then take
// their room from the window.
struct WindowFit {
    QRect client;         // the window's client area, in screen coordinates
    bool scrolls = false; // the content does not fit and scrolls
};

// Centres a window of `content` size with its frame in `available`; the frame
// never leaves the area and the title bar never lies above it.
WindowFit FitWindow(QSize content, QMargins frame, QRect available, int scrollBarExtent);

// Top-left corner of a frame of `frameSize` centred in `available`, moved back
// inside where it would cross the area's top or left edge.
QPoint CentredFramePosition(QSize frameSize, QRect available);

// The frame that the platform puts round a window; until the window manager
// has told it, an allowance for a usual title bar and border.
QMargins FrameMargins(const QWidget& window);

} // namespace zam
