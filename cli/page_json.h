#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_layout.h"
#include "cli/json.h"
#include "link/frame.h"

// The pages as a script names them, and their blocks as JSON: one key per grid column (the page's
// own heading), an array by channel; fields without a column under "_" keys; the whole block as
// hex under "_raw".
namespace kestrix::cli {

enum class ValueType { U16, U32, I32, F32 };

// One JSON key of a block: a value per channel (or one value when `scalar`).
struct JsonField {
    std::string key;
    ValueType type;
    std::vector<int> offsets;  // one per channel
    bool scalar = false;
};

struct ScriptPage {
    std::string_view name;
    link::PageCode pageCode;
    const blocks::PageLayout* layout;  // module pages; nullptr for the others
    int blockSize;                     // bytes of the block that "read" shows
    link::RequestKind readKind;
    std::optional<link::RequestKind> writeKind;  // empty: the page writes no block
    bool hasFlashBox;
    bool hasInitialise;
    bool inParameterFile;
};

constexpr int valueWidth(ValueType t) { return t == ValueType::U16 ? 2 : 4; }

// One field's value as read prints it.
Json fieldJson(std::span<const std::uint8_t> block, ValueType type, int offset);

// All eleven pages, in sheet order.
std::span<const ScriptPage> scriptPages();
const ScriptPage* findScriptPage(std::string_view name);
std::string scriptPageNames();  // "system, rtd-cal, ..."

// The keys of a page's block (extra "_" keys included, "_raw" and "module_text" not).
std::vector<JsonField> blockFields(const ScriptPage& page);

// The block as JSON members, appended to `out`: fields, derived texts, "module_text", "_raw".
void appendBlockJson(const ScriptPage& page, std::span<const std::uint8_t> block, Json& out);
Json blockJson(const ScriptPage& page, std::span<const std::uint8_t> block);

// The block that `input` describes: "_raw" is its base and is required; every field key present
// replaces its field. Keys that read prints but that are not fields ("page", "outcome",
// "received", "module_text", derived texts) are accepted and not written; any other key, a value
// that does not fit its field, or a wrong channel count is an error (`error` names it).
std::optional<std::vector<std::uint8_t>> blockFromJson(const ScriptPage& page, const Json& input,
                                                       std::string* error);

std::string toHex(std::span<const std::uint8_t> bytes);
// Hex digits, optionally separated by blanks or ':'; empty on an odd count or another character.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);

}  // namespace kestrix::cli
