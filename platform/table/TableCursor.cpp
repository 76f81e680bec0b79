// The cursor of TTable: its position in the current order, within the range,
// and the moves that keep Bof and Eof.

#include "platform/table/TableImpl.h"

#include <algorithm>

namespace zam {

// On an empty range cur rests at lo, which holds no record, and both flags are set. No
// notification goes out here; the callers send their own.
void TTable::Impl::moveToFirst() {
    moveTo(lo);
    bof = true;
    eof = empty();
}

void TTable::Impl::landOn(std::size_t pos) {
    moveTo(pos);
    eof = bof = false;
    notify(TDataEvent::Scrolled);
}

void TTable::Impl::placeOnRow(std::optional<std::size_t> row) {
    if (empty()) {
        moveToFirst();
        return;
    }
    // A missing or vanished row falls back to the old position. The clamp then keeps the cursor in
    // the range: with [3, 8), position 10 becomes 7 and position 1 becomes 3.
    std::size_t pos = row && *row < store->recordCount() ? order.positionOf(*row) : cur;
    pos = std::clamp(pos, lo, hi - 1);
    moveTo(pos);
    eof = bof = false;
}

int TTable::Impl::moveBy(int distance) {
    // Comes before the distances are worked out, since posting a pending edit can change the
    // order, the bounds and cur.
    checkBrowseMode();
    if (empty()) {
        eof = bof = true;
        return 0;
    }
    int moved = 0;
    if (distance > 0) {
        const auto room = static_cast<long long>(hi - 1 - cur);
        moved = static_cast<int>(std::min<long long>(distance, room));
        // Eof is set only by a move that falls short, not by reaching the last record. With cur 5
        // and hi 8, room is 2: MoveBy(2) leaves eof false, MoveBy(5) moves 2 and sets it.
        eof = moved < distance;
        if (moved > 0)
            bof = false;
    } else if (distance < 0) {
        const auto room = static_cast<long long>(cur - lo);
        // Negated as long long, because the lowest int has no positive counterpart in int.
        moved = -static_cast<int>(std::min<long long>(-static_cast<long long>(distance), room));
        bof = moved > distance;
        if (moved < 0)
            eof = false;
    }
    if (moved != 0) {
        moveTo(static_cast<std::size_t>(static_cast<long long>(cur) + moved));
        notify(TDataEvent::Scrolled);
    }
    return moved;
}

// ---- navigation ----

void TTable::First() {
    d->checkBrowseMode();
    d->moveToFirst();
    d->notify(TDataEvent::Scrolled);
}

void TTable::Last() {
    d->checkBrowseMode();
    if (d->empty()) {
        d->moveToFirst();
    } else {
        d->moveTo(d->hi - 1);
        d->bof = false;
        d->eof = true;
    }
    d->notify(TDataEvent::Scrolled);
}

void TTable::Next() {
    d->moveBy(1);
}
void TTable::Prior() {
    d->moveBy(-1);
}
int TTable::MoveBy(int distance) {
    return d->moveBy(distance);
}
bool TTable::Eof() const {
    return !d->active() || d->eof;
}
bool TTable::Bof() const {
    return !d->active() || d->bof;
}

int TTable::RecordCount() const {
    d->requireActive();
    return static_cast<int>(d->hi - d->lo);
}

int TTable::RecNo() const {
    if (!d->active() || d->empty())
        return 0;
    // Counted from the range's start: cur 5 in [3, 8) is record 3.
    return static_cast<int>(d->cur - d->lo + 1);
}

bool TTable::IsEmpty() const {
    return !d->active() || d->empty();
}

} // namespace zam
