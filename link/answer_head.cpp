/*
 * Lines a receive buffer up with the answer to one request. The expected head is copied from the
 * request, bytes that cannot begin its answer are dropped from the front, and headArrived then
 * tells whether the whole head is there.
 */
#include "link/answer_head.h"

#include <cstring>

namespace kestrix::link {

namespace {
constexpr int kLastHeadByte = 3;
}

AnswerHead AnswerHead::of(std::span<const std::uint8_t> request) {
    AnswerHead h;
    if (request.size() > kLastHeadByte) {
        h.functionCode = request[1];
        h.moduleAddress = request[2];
        h.blockCode = request[3];
    }
    return h;
}

int dropMismatchedHead(std::uint8_t* buffer, int& received, int frameOffset,
                       const AnswerHead& head) {
    const std::uint8_t expected[] = {head.functionCode, head.moduleAddress, head.blockCode};
    int start = 0;
    for (; start < received; ++start) {
        bool matches = true;
        for (int k = 0; k < 3 && matches; ++k) {
            const int at = start + frameOffset + 1 + k;
            // Bytes not yet received count as matching, so at offset 0 the last byte received is
            // kept: its head bytes are still to come.
            if (at < received && buffer[at] != expected[k]) matches = false;
        }
        if (matches) break;
    }
    if (start > 0) {
        std::memmove(buffer, buffer + start, static_cast<std::size_t>(received - start));
        received -= start;
    }
    return start;
}

bool headArrived(int received, int frameOffset) { return received > frameOffset + kLastHeadByte; }

}  // namespace kestrix::link
