/*
 * Computes where a window goes on a screen: FitWindow limits the client size to the area less the
 * frame, adds room for scroll bars and centres the result through CentredFramePosition.
 */
#include "ui/ScreenFit.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace zam {

QPoint CentredFramePosition(QSize frameSize, QRect available) {
    const int x = available.x() + (available.width() - frameSize.width()) / 2;
    const int y = available.y() + (available.height() - frameSize.height()) / 2;
    // A frame larger than the area gives a negative offset, which max pins to the left or top
    // edge.
    return {std::max(x, available.x()), std::max(y, available.y())};
}

WindowFit FitWindow(QSize content, QMargins frame, QRect available, int scrollBarExtent) {
    const int maxWidth = std::max(1, available.width() - frame.left() - frame.right());
    const int maxHeight = std::max(1, available.height() - frame.top() - frame.bottom());

    // A scroll bar in one direction narrows the room in the other.
    bool vertical = content.height() > maxHeight;
    bool horizontal = content.width() > maxWidth;
    // Content 795 wide fits a room of 800, but a vertical bar of 17 makes it 812, so both bars
    // appear.
    if (vertical && !horizontal)
        horizontal = content.width() + scrollBarExtent > maxWidth;
    if (horizontal && !vertical)
        vertical = content.height() + scrollBarExtent > maxHeight;

    const QSize client(std::min(maxWidth, content.width() + (vertical ? scrollBarExtent : 0)),
                       std::min(maxHeight, content.height() + (horizontal ? scrollBarExtent : 0)));
    const QSize frameSize = client.grownBy(frame);
    const QPoint frameTopLeft = CentredFramePosition(frameSize, available);
    return {QRect(frameTopLeft + QPoint(frame.left(), frame.top()), client), vertical || horizontal};
}

QMargins FrameMargins(const QWidget& window) {
    // The handle is null until the native window exists.
    if (const QWindow* handle = window.windowHandle()) {
        const QMargins margins = handle->frameMargins();
        if (!margins.isNull())
            return margins;
    }
    return {4, 30, 4, 4};
}

} // namespace zam
