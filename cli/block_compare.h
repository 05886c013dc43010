#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/page_json.h"

// A device's block beside a file's, field by field, as diff and apply compare them: the fields
// that the page's write sends, by column heading and channel, without the module texts and the
// module's own readings (measured columns); bytes within the write that no field names are
// compared one by one.
namespace kestrix::cli {

struct FieldDifference {
    std::string key;  // column heading, "_" key, or "_raw" for a byte that no field names
    int channel = 0;  // 1 for the grid's first row; 0 for a scalar field or a single byte
    int offset = -1;  // the byte's offset for "_raw"
    Json device;      // the value in the first block given
    Json file;        // the value in the second
};

// The bytes of the page's block that a comparison looks at.
std::vector<bool> comparedBytes(const ScriptPage& page);

// The fields of `file` that differ from `device` (both whole blocks of the page).
std::vector<FieldDifference> compareBlocks(const ScriptPage& page,
                                           std::span<const std::uint8_t> device,
                                           std::span<const std::uint8_t> file);

// What apply writes: the device's block with the compared bytes of the file's, so that the module
// texts and the module's readings go back as the device holds them. Calibration blocks are the
// file's as they stand (every byte that they carry is compared).
std::vector<std::uint8_t> mergeBlocks(const ScriptPage& page, std::span<const std::uint8_t> device,
                                      std::span<const std::uint8_t> file);

// {"field": key, "channel": n (when a channel), "offset": n (for "_raw"), deviceKey: ...,
// fileKey: ...}
Json differenceJson(const FieldDifference& d, const char* deviceKey, const char* fileKey);

}  // namespace kestrix::cli
