#pragma once

#include <cstdint>
#include <span>

namespace kestrix::link {

// The head bytes that the controller echoes from the request in its answer: function code,
// module address and block code (bytes 1 to 3). An answer whose head differs is another
// request's (one that came after its time-out) and must not be taken for this one's.
struct AnswerHead {
    std::uint8_t functionCode = 0;
    std::uint8_t moduleAddress = 0;
    std::uint8_t blockCode = 0;

    // From a request frame in serial form (at least four bytes).
    static AnswerHead of(std::span<const std::uint8_t> request);
};

// Drops the leading bytes of the first `received` bytes of `buffer` that cannot begin the
// answer to `head`, so that the buffer starts where a matching answer could begin: at the first
// position whose head bytes match as far as they have arrived. `frameOffset` is where the frame
// starts within an answer (the six-byte network prefix on TCP, 0 on the serial link). Returns
// the number of bytes dropped; `received` is reduced by as many.
int dropMismatchedHead(std::uint8_t* buffer, int& received, int frameOffset,
                       const AnswerHead& head);

// True when the buffer holds the head bytes of a matching answer (after dropMismatchedHead).
bool headArrived(int received, int frameOffset);

}  // namespace kestrix::link
