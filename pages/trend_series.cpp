/*
 * Keeps the newest points of one series in a fixed set of slots used in a circle, so dropping the
 * oldest moves none of the others.
 */
#include "pages/trend_series.h"

#include <algorithm>

namespace kestrix::pages {

// At least one slot, as the index arithmetic divides by the slot count.
TrendRing::TrendRing(std::size_t capacity) : points_(std::max<std::size_t>(capacity, 1)) {}

void TrendRing::add(const TrendPoint& point) {
    ++added_;
    if (size_ < points_.size()) {
        points_[(head_ + size_) % points_.size()] = point;
        ++size_;
        return;
    }
    // Full: with 3 slots and head_ at 2, the new point overwrites slot 2 and head_ wraps to 0.
    points_[head_] = point;
    head_ = (head_ + 1) % points_.size();
}

void TrendRing::clear() {
    // added_ is left alone, so it goes on counting across a clear.
    head_ = 0;
    size_ = 0;
}

const TrendPoint& TrendRing::at(std::size_t index) const {
    return points_[(head_ + index) % points_.size()];
}

std::size_t TrendRing::firstAtOrAfter(double seconds) const {
    // Points arrive in time order, so the kept ones are sorted.
    std::size_t low = 0, high = size_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (at(mid).seconds < seconds)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace kestrix::pages
