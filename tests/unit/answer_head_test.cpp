/*
 * Checks how dropMismatchedHead clears a receive buffer of bytes that cannot begin the awaited
 * answer. A table gives the arrived bytes and what must be left, and a loop runs each case on a
 * fresh buffer against the same request head. The cases fit one rule: drop the fewest bytes after
 * which the function code, module and block bytes present all match. {1, 137, 5, 167} loses 3:
 * module 5 is wrong at first, then 5 and 167 fail in turn as function code.
 */
#include "link/answer_head.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix::link;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Request head of a PI read at module address 6: station 1, function code 137, block 167.
const AnswerHead kHead = AnswerHead::of(Bytes{1, 137, 6, 167, 1, 0, 0, 0, 0, 0});

// frameOffset is the number of bytes before the station byte: 6 in the TCP cases, 0 in the others.
struct DropCase {
    const char* what;
    int frameOffset;
    Bytes arrived;
    int dropped;
    Bytes kept;
};

TEST(AnswerHead, BytesThatCannotBeginTheAnswerArePassedOver) {
    const DropCase cases[] = {
        {"nothing yet", 0, {}, 0, {}},
        {"matching head", 0, {1, 137, 6, 167, 1, 0, 0, 88}, 0, {1, 137, 6, 167, 1, 0, 0, 88}},
        {"station is not compared", 0, {9, 137, 6, 167}, 0, {9, 137, 6, 167}},
        {"a head so far matching", 0, {1, 137}, 0, {1, 137}},
        // What is left could still begin the answer: its head bytes have not arrived yet.
        {"another block", 0, {1, 137, 6, 169, 3}, 4, {3}},
        {"another module", 0, {1, 137, 5, 167}, 3, {167}},
        {"another function code", 0, {1, 138, 6}, 2, {6}},
        {"stale tail, then the answer", 0, {0x55, 0xAA, 1, 137, 6, 167, 1}, 2,
         {1, 137, 6, 167, 1}},
        {"another answer, then the start of ours", 0, {1, 137, 6, 169, 3, 9, 1, 137}, 6,
         {1, 137}},
        {"TCP: the prefix is not compared", 6, {9, 9, 9, 9, 9, 9, 1, 137, 6, 167}, 0,
         {9, 9, 9, 9, 9, 9, 1, 137, 6, 167}},
        {"TCP: another block", 6, {0, 0, 0, 0, 0, 8, 1, 137, 6, 166}, 3, {0, 0, 8, 1, 137, 6, 166}},
        {"TCP: another block, whole", 6, {0, 0, 0, 0, 0, 8, 1, 137, 6, 166, 1, 0, 0, 0, 4, 4, 4}, 10,
         {1, 0, 0, 0, 4, 4, 4}},
        {"TCP: prefix only", 6, {0, 0, 0, 0, 0, 8}, 0, {0, 0, 0, 0, 0, 8}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buffer = c.arrived;
        // The four spare zeros lie beyond the received count: read by mistake, they would make the
        // case {1, 137} mismatch at the module byte.
        buffer.resize(buffer.size() + 4);
        int received = static_cast<int>(c.arrived.size());
        EXPECT_EQ(dropMismatchedHead(buffer.data(), received, c.frameOffset, kHead), c.dropped);
        ASSERT_EQ(received, static_cast<int>(c.kept.size()));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + received), c.kept);
    }
}

}  // namespace
