#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrix::pages {

// One point of a trend: when the page took the answer and the value its cell then showed.
struct TrendPoint {
    double seconds = 0;        // since the trend window opened (monotonic clock)
    double value = 0;
    std::int64_t wallMs = 0;   // wall-clock time, for export
    std::uint16_t outcome = 0; // index into the window's outcome texts
    bool crcError = false;
};

// The points of one series, oldest first, at most `capacity` of them: a new point past that
// drops the oldest, so that a read left running for hours keeps its memory bounded.
class TrendRing {
  public:
    explicit TrendRing(std::size_t capacity);

    void add(const TrendPoint& point);
    void clear();

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return points_.size(); }
    std::uint64_t added() const { return added_; }
    bool empty() const { return size_ == 0; }
    // 0 is the oldest kept point.
    const TrendPoint& at(std::size_t index) const;
    const TrendPoint& newest() const { return at(size_ - 1); }
    // The first kept point at or after `seconds` (size() when none).
    std::size_t firstAtOrAfter(double seconds) const;

  private:
    std::vector<TrendPoint> points_;
    std::size_t head_ = 0;  // slot of the oldest point
    std::size_t size_ = 0;
    std::uint64_t added_ = 0;
};

}  // namespace kestrix::pages
