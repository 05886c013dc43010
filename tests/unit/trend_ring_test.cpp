// The bounded ring of a trend series: the newest points kept in order, the oldest dropped.
#include "pages/trend_series.h"

#include <gtest/gtest.h>

namespace {

using kestrix::pages::TrendPoint;
using kestrix::pages::TrendRing;

TEST(TrendRing, KeepsTheNewestPointsInOrder) {
    const struct {
        std::size_t capacity;
        int added;
    } cases[] = {{1, 0}, {1, 1}, {1, 5}, {4, 3}, {4, 4}, {4, 5}, {4, 9}, {4, 1000}, {7, 23}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " " << c.added);
        TrendRing ring(c.capacity);
        for (int k = 0; k < c.added; ++k) ring.add(TrendPoint{k * 0.5, static_cast<double>(k)});
        const std::size_t kept = std::min<std::size_t>(c.capacity, static_cast<std::size_t>(c.added));
        ASSERT_EQ(ring.size(), kept);
        EXPECT_EQ(ring.capacity(), c.capacity);
        EXPECT_EQ(ring.added(), static_cast<std::uint64_t>(c.added));
        const int oldest = c.added - static_cast<int>(kept);
        for (std::size_t i = 0; i < kept; ++i)
            EXPECT_EQ(ring.at(i).value, oldest + static_cast<int>(i)) << i;
        // The first point at or after a time: by halves of a second from the oldest kept.
        EXPECT_EQ(ring.firstAtOrAfter(-1), 0u);
        EXPECT_EQ(ring.firstAtOrAfter(1e9), kept);
        if (kept > 1) {
            EXPECT_EQ(ring.firstAtOrAfter((oldest + 1) * 0.5), 1u);
            EXPECT_EQ(ring.firstAtOrAfter((oldest + 1) * 0.5 - 0.1), 1u);
            EXPECT_EQ(ring.newest().value, c.added - 1);
        }
    }
}

TEST(TrendRing, ClearEmptiesAndCountsOn) {
    TrendRing ring(3);
    for (int k = 0; k < 5; ++k) ring.add(TrendPoint{static_cast<double>(k), 1.0});
    ring.clear();
    EXPECT_TRUE(ring.empty());
    ring.add(TrendPoint{9, 2.0});
    EXPECT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring.at(0).value, 2.0);
    EXPECT_EQ(ring.added(), 6u);
}

}  // namespace
