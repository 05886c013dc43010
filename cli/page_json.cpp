/*
 * Converts blocks of device bytes to JSON and back for a fixed table of named pages. blockFields
 * turns a page into a list of keys, types and byte offsets, taken from the page's layout where it
 * has one and from its page code otherwise. Both directions share that list: blockJson prints the
 * fields and adds the block's hex under "_raw", while blockFromJson starts from that hex and
 * overwrites the fields that are present. A key added to the output must therefore also be known
 * as a field, an answer key or a derived key, or the reading side rejects it.
 */
#include "cli/page_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "blocks/calibration.h"
#include "blocks/field_text.h"
#include "cli/gbk.h"
#include "link/bytes.h"

namespace kestrix::cli {
namespace {

using link::PageCode;
namespace cal = blocks::calibration;
using K = link::RequestKind;

constexpr int kSystemBlockSize = blocks::kSystemInfoBlockSize;
constexpr int kAiCalibrationBlockSize = static_cast<int>(cal::kAiBlockBytes);
constexpr int kAoCalibrationBlockSize = static_cast<int>(cal::kAoBlockBytes);
constexpr int kMeterRecordSize = static_cast<int>(cal::kMeterRecordBytes);
constexpr int kMeterPhaseLossOffset = static_cast<int>(cal::kMeterPhaseLossOffset);

// The values are positional and follow the member order of ScriptPage; `{}` in the sixth place
// leaves writeKind empty. A null layout sends blockFields to its switch on the page code, so a new
// page without a layout needs a case there, or its JSON carries no fields beside "page" and
// "_raw". blockSize must cover the offsets that blockFields gives, because reads and writes rely
// on it.
const std::array kPages{
    ScriptPage{"system",
               PageCode::System,
               nullptr,
               kSystemBlockSize,
               K::ReadSystemInfo,
               {},
               false,
               false,
               true},
    ScriptPage{"rtd-cal", PageCode::RtdCalibration, &blocks::rtdCalibrationLayout(), 156, K::Read,
               K::Write, true, true, true},
    ScriptPage{"rtd-acq", PageCode::RtdAcquisition, &blocks::rtdAcquisitionLayout(), 140, K::Read,
               K::Write, true, true, true},
    ScriptPage{"ai-acq", PageCode::AiAcquisition, &blocks::aiAcquisitionLayout(), 200, K::Read,
               K::Write, true, true, true},
    ScriptPage{"ao", PageCode::Ao, &blocks::aoLayout(), 124, K::Read, K::Write, true, true, true},
    ScriptPage{"pi", PageCode::Pi, &blocks::piLayout(), 88, K::Read, K::Write, true, true, true},
    ScriptPage{"rtd-eng", PageCode::RtdEngineering, &blocks::rtdEngineeringLayout(), 180, K::Read,
               K::Write, true, true, true},
    ScriptPage{"ai-eng", PageCode::AiEngineering, &blocks::aiEngineeringLayout(), 152, K::Read,
               K::Write, true, true, true},
    ScriptPage{"ai-cal", PageCode::AiCalibration, nullptr, kAiCalibrationBlockSize,
               K::ReadFlashBlock, K::WriteFlashBlock, false, true, false},
    ScriptPage{"ao-cal", PageCode::AoCalibration, nullptr, kAoCalibrationBlockSize,
               K::ReadFlashBlock, K::WriteFlashBlock, false, true, false},
    ScriptPage{"meter",
               PageCode::PowerMeter,
               nullptr,
               kMeterRecordSize,
               K::ReadMeterValues,
               {},
               false,
               true,
               false},
};

// I32 does not come from a layout column; blockFields uses it for the meter's phase-loss mask. The
// return after the switch covers a value that has no case and treats it as U16.
ValueType fromFieldType(blocks::FieldType t) {
    switch (t) {
        case blocks::FieldType::U16:
            return ValueType::U16;
        case blocks::FieldType::U32:
            return ValueType::U32;
        case blocks::FieldType::F32:
            return ValueType::F32;
    }
    return ValueType::U16;
}

// Describes one value per channel at evenly spaced offsets: first 60, stride 4 and count 3 give
// 60, 64 and 68. The offsets are in channel order, which makes the position in the JSON array the
// channel index.
JsonField strided(std::string key, ValueType type, int first, int stride, int count) {
    JsonField f{std::move(key), type, {}, false};
    for (int k = 0; k < count; ++k) f.offsets.push_back(first + k * stride);
    return f;
}

JsonField scalar(std::string key, ValueType type, int offset) {
    return JsonField{std::move(key), type, {offset}, true};
}

// Headings of the calibration grids, in the order of their column enums.
constexpr std::array<const char*, cal::kAiOffset> kAiCalibrationHeadings{
    "阻尼时间", "标准n0", "标准n1", "原始a0", "原始a1", "标定n0", "标定n1", "输入a0", "输入a1"};
// The length comes from the column enum. One heading too many does not compile, but one too few
// leaves a null pointer at the end, which blockFields must not turn into a std::string.
constexpr std::array<const char*, cal::kAoOffset> kAoCalibrationHeadings{
    "标准n0", "标准n1", "原始a0", "原始a1", "标定n0", "标定n1"};

// Rows of the meter display "电表运行界面", in the order of cal::MeterRow; each row's values go
// by phase A, B, C, then the total where the row has one.
constexpr std::array<const char*, cal::kMeterRowCount> kMeterRowHeadings{
    "电流(A)",       "电压(U)",         "有功功率(KW)", "无功功率(KVar)", "视在功率(KVA)",
    "有功电能(KWh)", "无功电能(KVarh)", "功率因数",     "断相状况",       "电网频率(Hz)"};

// The phase-loss row is text derived from a bit mask, so blockFields leaves this heading out of
// the float rows, appendBlockJson prints it separately and isDerivedKey lets it pass on input.
const char* const kPhaseLossKey = kMeterRowHeadings[static_cast<int>(cal::MeterRow::PhaseLoss)];

// System info block: labels of the (hidden) group "模块信息" without their padding blanks.
constexpr const char* kSystemStatusKey = "状态";
constexpr const char* kSystemErrorKey = "错误信息";
// Not a key of blockFields: the version is text, printed by appendBlockJson and skipped on input
// by isDerivedKey.
constexpr const char* kSystemVersionKey = "版本";

constexpr const char* kRawKey = "_raw";
constexpr const char* kModuleTextKey = "module_text";

// Keys that read prints around the block; a write accepts them and takes nothing from them.
bool isAnswerKey(std::string_view key) {
    return key == "page" || key == "outcome" || key == "received" || key == kModuleTextKey;
}

// Reads a little-endian value at a byte offset. The offset must not be negative, since the cast
// would make it a huge index, and the whole width of the type must lie inside the block.
Json fieldValue(std::span<const std::uint8_t> block, ValueType type, int offset) {
    const auto at = static_cast<std::size_t>(offset);
    switch (type) {
        case ValueType::U16:
            return Json::unsignedInteger(link::getU16le(block, at));
        case ValueType::U32:
            return Json::unsignedInteger(link::getU32le(block, at));
        case ValueType::I32:
            return Json::integer(link::getI32le(block, at));
        case ValueType::F32:
            return Json::floatNumber(link::getF32le(block, at));
    }
    return Json::null();
}

// The phrases complete the "must be ..." messages of blockFromJson, so their ranges have to be
// kept in step with the checks in storeValue.
std::string_view TypeName(ValueType t) {
    switch (t) {
        case ValueType::U16:
            return "an integer from 0 to 65535";
        case ValueType::U32:
            return "an integer from 0 to 4294967295";
        case ValueType::I32:
            return "an integer from -2147483648 to 2147483647";
        case ValueType::F32:
            return "a number within single precision (zero or normal)";
    }
    return "";
}

// Stores one JSON value into its field; false when it does not fit. null keeps the field (it is
// what read prints for a float that is not finite).
bool storeValue(std::span<std::uint8_t> block, ValueType type, int offset, const Json& v) {
    // Leaving the bytes alone lets a block with a non-finite float go out and come back unchanged:
    // the null is skipped and the bits from "_raw" remain.
    if (v.isNull()) return true;
    if (!v.isNumber()) return false;
    const auto at = static_cast<std::size_t>(offset);
    if (type == ValueType::F32) {
        // The window's own check: finite, normal single precision, never made 0 or infinity.
        const blocks::FloatText f = blocks::checkFloatText(v.text());
        // The check works on the number as it was written in the JSON, and its result is what gets
        // stored, so the text is not converted a second time here.
        if (f.fault != blocks::TextFault::None) return false;
        link::putF32le(block, at, f.value);
        return true;
    }
    const auto n = jsonInteger(v);
    if (!n) return false;
    // The range is tested before the cast because the cast would wrap silently: 70000 in a U16
    // field is refused here, where casting alone would store 4464.
    switch (type) {
        case ValueType::U16:
            if (*n < 0 || *n > 0xFFFF) return false;
            link::putU16le(block, at, static_cast<std::uint16_t>(*n));
            return true;
        case ValueType::U32:
            if (*n < 0 || *n > 0xFFFFFFFFll) return false;
            link::putU32le(block, at, static_cast<std::uint32_t>(*n));
            return true;
        case ValueType::I32:
            if (*n < std::numeric_limits<std::int32_t>::min() ||
                *n > std::numeric_limits<std::int32_t>::max())
                return false;
            link::putI32le(block, at, static_cast<std::int32_t>(*n));
            return true;
        case ValueType::F32:
            // Floats have already returned above; the case keeps the switch complete over
            // ValueType.
            break;
    }
    return false;
}

// Keys whose values read derives from fields (texts); a write accepts and skips them.
bool isDerivedKey(const ScriptPage& page, std::string_view key) {
    if (page.pageCode == PageCode::PowerMeter) return key == kPhaseLossKey;
    if (page.pageCode == PageCode::System) return key == kSystemVersionKey;
    return false;
}

// Calibration records carry nothing in their unused bytes: the pages send them as 0.
template <std::size_t N>
void clearUnusedRecordBytes(std::span<std::uint8_t> block, std::size_t recordBytes,
                            const std::array<std::size_t, N>& offsets, std::size_t firstFloat) {
    // Walks the block record by record and zeroes the bytes that no column covers. The loop
    // condition admits whole records, so a shorter remainder at the end stays as it is.
    for (std::size_t rec = 0; rec + recordBytes <= block.size(); rec += recordBytes) {
        std::vector<bool> used(recordBytes, false);
        for (std::size_t c = 0; c < N; ++c) {
            // Columns before firstFloat are 2-byte integers and the rest are 4-byte floats. With
            // firstFloat 5, column 4 marks 2 bytes and column 5 marks 4. Offset plus width must
            // stay within recordBytes, as `used` is indexed without a bounds check.
            const std::size_t width = c < firstFloat ? 2 : 4;
            for (std::size_t b = 0; b < width; ++b) used[offsets[c] + b] = true;
        }
        for (std::size_t b = 0; b < recordBytes; ++b) {
            if (!used[b]) block[rec + b] = 0;
        }
    }
}

// The float boundary passed here is the one blockFields uses to choose between U16 and F32. If the
// two disagreed, bytes of a real field could be cleared or stray bytes kept. Blocks of other pages
// pass through untouched.
void clearUnusedCalibrationBytes(const ScriptPage& page, std::span<std::uint8_t> block) {
    if (page.pageCode == PageCode::AiCalibration)
        clearUnusedRecordBytes(block, cal::kAiRecordBytes, cal::kAiFieldOffsets, cal::kAiCalLower);
    if (page.pageCode == PageCode::AoCalibration)
        clearUnusedRecordBytes(block, cal::kAoRecordBytes, cal::kAoFieldOffsets, cal::kAoCalLower);
}

}  // namespace

Json fieldJson(std::span<const std::uint8_t> block, ValueType type, int offset) {
    return fieldValue(block, type, offset);
}

std::span<const ScriptPage> scriptPages() { return kPages; }

// Matches the exact, case-sensitive name and gives nullptr for an unknown one. The pointer refers
// to the constant table, so callers may keep it.
const ScriptPage* findScriptPage(std::string_view name) {
    for (const ScriptPage& p : kPages) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

std::string scriptPageNames() {
    std::string names;
    for (const ScriptPage& p : kPages) {
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

// The single source of keys for both directions. Pages with a layout return early with one array
// per column; the rest are built by hand in the switch. Derived texts and "_raw" are not in the
// list.
std::vector<JsonField> blockFields(const ScriptPage& page) {
    std::vector<JsonField> fields;
    if (page.layout) {
        const blocks::PageLayout& l = *page.layout;
        for (const blocks::Column& c : l.columns) {
            JsonField f{c.heading, fromFieldType(c.type), {}, false};
            for (int ch = 0; ch < l.channels; ++ch) f.offsets.push_back(c.fieldOffset(ch));
            fields.push_back(std::move(f));
        }
        // Fields without a column still travel with a write: name them.
        if (page.pageCode == PageCode::RtdCalibration) {
            // These two runs of floats belong to no column. Starting at 60 and 80 with a stride of
            // 4, they stay apart for up to five channels; a sixth maximum would land on the first
            // minimum.
            fields.push_back(strided("_temperature_max", ValueType::F32, 60, 4, l.channels));
            fields.push_back(strided("_temperature_min", ValueType::F32, 80, 4, l.channels));
        } else if (page.pageCode == PageCode::Ao) {
            fields.push_back(scalar("_output_mode", ValueType::U16, blocks::kAoOutputModeOffset));
            fields.push_back(scalar("_reserved_word", ValueType::U16, blocks::kAoReservedOffset));
        }
        return fields;
    }
    switch (page.pageCode) {
        case PageCode::System:
            fields.push_back(
                scalar(kSystemStatusKey, ValueType::U16, blocks::kSystemInfoStatusOffset));
            fields.push_back(
                scalar(kSystemErrorKey, ValueType::U16, blocks::kSystemInfoErrorOffset));
            break;
        case PageCode::AiCalibration:
            // The column index selects heading, type and offset together, so the headings, the
            // enum and the offset table must share one order. Columns below kAiCalLower are U16,
            // the others F32.
            for (std::size_t c = 0; c < kAiCalibrationHeadings.size(); ++c)
                fields.push_back(strided(kAiCalibrationHeadings[c],
                                         c < cal::kAiCalLower ? ValueType::U16 : ValueType::F32,
                                         static_cast<int>(cal::kAiFieldOffsets[c]),
                                         static_cast<int>(cal::kAiRecordBytes), cal::kAiChannels));
            break;
        case PageCode::AoCalibration:
            for (std::size_t c = 0; c < kAoCalibrationHeadings.size(); ++c)
                fields.push_back(strided(kAoCalibrationHeadings[c],
                                         c < cal::kAoCalLower ? ValueType::U16 : ValueType::F32,
                                         static_cast<int>(cal::kAoFieldOffsets[c]),
                                         static_cast<int>(cal::kAoRecordBytes), cal::kAoChannels));
            break;
        case PageCode::PowerMeter: {
            // One key per display row, its cells in column order A, B, C, total.
            std::array<std::array<int, cal::kMeterColumnCount>, cal::kMeterRowCount> cells{};
            // -1 marks a cell that the meter does not provide. Zero cannot serve as the mark
            // because it is a valid byte offset.
            for (auto& row : cells) row.fill(-1);
            for (const cal::MeterField& f : cal::meterFloatFields())
                cells[static_cast<std::size_t>(f.row)][static_cast<std::size_t>(f.column)] =
                    static_cast<int>(f.offset);
            for (std::size_t r = 0; r < cells.size(); ++r) {
                if (r == static_cast<std::size_t>(cal::MeterRow::PhaseLoss)) continue;
                JsonField f{kMeterRowHeadings[r], ValueType::F32, {}, false};
                for (int at : cells[r]) {
                    // Absent cells are dropped instead of printed, so a row without a total gives
                    // a shorter array and the input must have that same shorter length.
                    if (at >= 0) f.offsets.push_back(at);
                }
                f.scalar = f.offsets.size() == 1;  // the frequency has one cell
                fields.push_back(std::move(f));
            }
            // The mask is the writable form of the phase-loss state; the texts made from it are
            // output only.
            fields.push_back(scalar("_phase_loss_mask", ValueType::I32, kMeterPhaseLossOffset));
            break;
        }
        default:
            break;
    }
    return fields;
}

// The block must have the page's full size, since the fields are read at their offsets without a
// length check here. Derived texts follow the fields, and the hex comes last.
void appendBlockJson(const ScriptPage& page, std::span<const std::uint8_t> block, Json& out) {
    for (const JsonField& f : blockFields(page)) {
        if (f.scalar) {
            out.add(f.key, fieldValue(block, f.type, f.offsets.front()));
            continue;
        }
        Json values = Json::array();
        for (int at : f.offsets) values.push(fieldValue(block, f.type, at));
        out.add(f.key, std::move(values));
    }
    if (page.pageCode == PageCode::PowerMeter) {
        Json texts = Json::array();
        for (auto& t : cal::phaseLossTexts(link::getI32le(block, kMeterPhaseLossOffset)))
            texts.push(Json::string(t));
        out.add(kPhaseLossKey, std::move(texts));
    }
    if (page.pageCode == PageCode::System) {
        out.add(kSystemVersionKey,
                Json::string(gbkToUtf8(blocks::moduleTextBytes(
                    block, blocks::kSystemInfoVersionOffset, blocks::kSystemInfoVersionLength))));
    }
    if (page.layout) {
        out.add(kModuleTextKey,
                Json::string(gbkToUtf8(blocks::joinedModuleTexts(block, *page.layout))));
    }
    // The hex carries the bytes that have no key, which is why blockFromJson can rebuild the
    // complete block from this output.
    out.add(kRawKey, Json::string(toHex(block)));
}

Json blockJson(const ScriptPage& page, std::span<const std::uint8_t> block) {
    Json out = Json::object();
    out.add("page", Json::string(std::string(page.name)));
    appendBlockJson(page, block, out);
    return out;
}

// Works on a local copy decoded from "_raw" and returns it once every member has been accepted. A
// failure at a later key thus discards the earlier changes, and the caller gets no partly updated
// block.
std::optional<std::vector<std::uint8_t>> blockFromJson(const ScriptPage& page, const Json& input,
                                                       std::string* error) {
    // `error` may be null; the reason is then dropped and the empty result alone reports the
    // failure.
    auto fail = [&](std::string why) -> std::optional<std::vector<std::uint8_t>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (!input.isObject()) return fail("the JSON is not an object");
    // The page name is optional, but when present it must match, so that a block saved from one
    // page is not applied to another of equal size.
    if (const Json* name = input.find("page")) {
        if (!name->isString() || name->text() != page.name)
            return fail("the JSON is of page \"" + (name->isString() ? name->text() : "?") +
                        "\", not \"" + std::string(page.name) + "\"");
    }
    const Json* raw = input.find(kRawKey);
    if (!raw) return fail("the JSON has no \"_raw\" (the block that its fields are written into)");
    std::optional<std::vector<std::uint8_t>> block;
    if (raw->isString()) block = fromHex(raw->text());
    // Bad hex and a wrong length share one message. The exact size is what keeps the field offsets
    // inside the block in the writes below.
    if (!block || static_cast<int>(block->size()) != page.blockSize)
        return fail("\"_raw\" must be the hex of the " + std::to_string(page.blockSize) +
                    "-byte block");

    const std::vector<JsonField> fields = blockFields(page);
    for (const auto& [key, value] : input.members()) {
        if (key == kRawKey || isAnswerKey(key) || isDerivedKey(page, key)) continue;
        const JsonField* field = nullptr;
        for (const JsonField& f : fields) {
            // The loop has no break, so if two fields shared a key the last would win; field keys
            // within a page need to be unique.
            if (f.key == key) field = &f;
        }
        if (!field) return fail("unknown key \"" + key + "\" for page " + std::string(page.name));
        if (field->scalar) {
            if (!storeValue(*block, field->type, field->offsets.front(), value))
                return fail("\"" + key + "\" must be " + std::string(TypeName(field->type)));
            continue;
        }
        // The length must match exactly. A short array is refused instead of leaving the remaining
        // channels at their "_raw" values; null is the way to keep a single channel.
        if (!value.isArray() || value.items().size() != field->offsets.size())
            return fail("\"" + key + "\" must be an array of " +
                        std::to_string(field->offsets.size()) + " values");
        for (std::size_t ch = 0; ch < field->offsets.size(); ++ch) {
            if (!storeValue(*block, field->type, field->offsets[ch], value.items()[ch]))
                return fail("\"" + key + "\"[" + std::to_string(ch) + "] must be " +
                            std::string(TypeName(field->type)));
        }
    }
    // Runs after the fields are stored, so it also clears stray bytes that came in through "_raw".
    clearUnusedCalibrationBytes(page, *block);
    return block;
}

// Two upper-case digits per byte, high half first and without separators: 0x3F becomes "3F".
std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// `pending` holds the first digit of a byte, or -1 between bytes. "3F 0a" gives 63 and 10: 3
// waits, F completes 3 * 16 + 15, and the blank is allowed because nothing is pending. Empty text
// gives an empty vector, not a failure.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int pending = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == '\t' || c == '\n') {
            if (pending >= 0) return std::nullopt;  // a separator inside a byte
            continue;
        } else {
            return std::nullopt;
        }
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    // A digit still waiting at the end means an odd count.
    if (pending >= 0) return std::nullopt;
    return out;
}

}  // namespace kestrix::cli
