/*
 * Decides which bytes of a page's block count when a device is compared with a file, and merges
 * the two by the same choice. A field counts when all its channels lie within the page's write and
 * it is not a measured column. comparedBytes gives the choice as a byte mask for mergeBlocks,
 * while compareBlocks walks the fields itself to report values per channel. The two must keep the
 * same rules, or a merge would change bytes that no difference reports.
 */
#include "cli/block_compare.h"

#include <algorithm>
#include <cstring>

#include "blocks/block_layout.h"

namespace kestrix::cli {
namespace {

// 0 for a page without a write: every value then ends beyond the limit, so no field of that page
// is compared.
int writeLength(const ScriptPage& page) {
    if (!page.writeKind) return 0;
    return link::findRequest(page.pageCode, *page.writeKind)->dataLength;
}

// Matched by heading text, so a field whose key is no column heading counts as not measured.
bool isMeasured(const ScriptPage& page, const JsonField& f) {
    if (!page.layout) return false;
    for (const blocks::Column& c : page.layout->columns) {
        if (f.key == c.heading) return c.measured;
    }
    return false;
}

// One channel past the write's end drops the field for all channels. With a write of 96 bytes, a
// 4-byte value at 92 ends at 96 and fits; one at 94 would end at 98 and does not.
bool isCompared(const ScriptPage& page, const JsonField& f) {
    const int limit = writeLength(page);
    for (int at : f.offsets) {
        if (at + valueWidth(f.type) > limit) return false;
    }
    return !isMeasured(page, f);
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int at,
               int width) {
    const auto from = static_cast<std::size_t>(at);
    return std::memcmp(a.data() + from, b.data() + from, static_cast<std::size_t>(width)) == 0;
}

// Bytes that some field names (compared or not), and the module texts.
std::vector<bool> namedBytes(const ScriptPage& page) {
    std::vector<bool> named(static_cast<std::size_t>(page.blockSize), false);
    for (const JsonField& f : blockFields(page)) {
        for (int at : f.offsets) {
            for (int b = 0; b < valueWidth(f.type); ++b) named[static_cast<std::size_t>(at + b)] = true;
        }
    }
    if (page.layout) {
        const int texts = blocks::kFirstModuleTextLength + blocks::kSecondModuleTextLength;
        for (int b = 0; b < texts; ++b)
            named[static_cast<std::size_t>(page.layout->moduleTextOffset + b)] = true;
    }
    return named;
}

}  // namespace

std::vector<bool> comparedBytes(const ScriptPage& page) {
    std::vector<bool> compared(static_cast<std::size_t>(page.blockSize), false);
    for (const JsonField& f : blockFields(page)) {
        if (!isCompared(page, f)) continue;
        for (int at : f.offsets) {
            for (int b = 0; b < valueWidth(f.type); ++b)
                compared[static_cast<std::size_t>(at + b)] = true;
        }
    }
    // Reserved bytes of a module block go out with the write as they stand: compare them too.
    // (Calibration records send theirs as 0 whatever they held.)
    if (page.layout) {
        // Measured fields are named as well, so skipping them above does not bring them back here
        // as reserved bytes.
        const std::vector<bool> named = namedBytes(page);
        for (int b = 0; b < writeLength(page); ++b) {
            if (!named[static_cast<std::size_t>(b)]) compared[static_cast<std::size_t>(b)] = true;
        }
    }
    return compared;
}

std::vector<FieldDifference> compareBlocks(const ScriptPage& page,
                                           std::span<const std::uint8_t> device,
                                           std::span<const std::uint8_t> file) {
    std::vector<FieldDifference> differences;
    for (const JsonField& f : blockFields(page)) {
        if (!isCompared(page, f)) continue;
        for (std::size_t ch = 0; ch < f.offsets.size(); ++ch) {
            const int at = f.offsets[ch];
            // Compares stored bytes, not decoded values: two encodings of one number, such as 0.0
            // and -0.0, count as different.
            if (sameBytes(device, file, at, valueWidth(f.type))) continue;
            differences.push_back({f.key, f.scalar ? 0 : static_cast<int>(ch) + 1, -1,
                                   fieldJson(device, f.type, at), fieldJson(file, f.type, at)});
        }
    }
    if (page.layout) {
        const std::vector<bool> named = namedBytes(page);
        for (int b = 0; b < writeLength(page); ++b) {
            const auto at = static_cast<std::size_t>(b);
            if (named[at] || device[at] == file[at]) continue;
            differences.push_back({"_raw", 0, b, Json::unsignedInteger(device[at]),
                                   Json::unsignedInteger(file[at])});
        }
    }
    return differences;
}

std::vector<std::uint8_t> mergeBlocks(const ScriptPage& page, std::span<const std::uint8_t> device,
                                      std::span<const std::uint8_t> file) {
    if (!page.layout) return {file.begin(), file.end()};
    std::vector<std::uint8_t> merged(device.begin(), device.end());
    const std::vector<bool> compared = comparedBytes(page);
    // Both blocks must match the page's block size, since the device's length also indexes the
    // mask and the file.
    for (std::size_t b = 0; b < merged.size(); ++b) {
        if (compared[b]) merged[b] = file[b];
    }
    return merged;
}

Json differenceJson(const FieldDifference& d, const char* deviceKey, const char* fileKey) {
    Json j = Json::object();
    j.add("field", Json::string(d.key));
    if (d.channel > 0) j.add("channel", Json::integer(d.channel));
    // Offset 0 is a real byte, so only a negative one means none, whereas channel 0 already means
    // none.
    if (d.offset >= 0) j.add("offset", Json::integer(d.offset));
    j.add(deviceKey, d.device);
    j.add(fileKey, d.file);
    return j;
}

}  // namespace kestrix::cli
