/*
 * Converts module maps between text and slots. parse reads one slot per line and describe writes
 * the same syntax back, sorted by address, so a parsed map can be printed and parsed again. Both
 * directions take the type names from one table. An address has at most one slot: parse refuses a
 * repeat, while set replaces the slot that is there.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "sim/simulator.h"

namespace kestrix::sim {
namespace {

struct TypeName {
    ModuleType type;
    std::string_view name;
};

// Names must be in lower case, because parseModuleType lowers its input before comparing. A type
// without a row here prints as an empty name and cannot be parsed.
constexpr std::array kTypeNames{
    TypeName{ModuleType::Controller, "controller"},
    TypeName{ModuleType::Ai, "ai"},
    TypeName{ModuleType::Rtd, "rtd"},
    TypeName{ModuleType::Ao, "ao"},
    TypeName{ModuleType::Pi, "pi"},
    TypeName{ModuleType::All, "all"},
};

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string_view moduleTypeName(ModuleType type) {
    for (const TypeName& t : kTypeNames) {
        if (t.type == type) return t.name;
    }
    return "";
}

std::optional<ModuleType> parseModuleType(std::string_view name) {
    const std::string lower = lowerCase(name);
    for (const TypeName& t : kTypeNames) {
        if (t.name == lower) return t.type;
    }
    return std::nullopt;
}

// AI and AO each appear once per answer mode, so both answer forms of blocks 161 and 166 can be
// reached without options.
ModuleMap ModuleMap::defaultMap() {
    using enum ModuleType;
    ModuleMap map;
    map.modules = {
        {0, All, AnswerMode::Parameters}, {1, Ai, AnswerMode::Parameters},
        {2, Ai, AnswerMode::Calibration}, {3, Rtd, AnswerMode::Parameters},
        {4, Ao, AnswerMode::Parameters},  {5, Ao, AnswerMode::Calibration},
        {6, Pi, AnswerMode::Parameters},  {255, Controller, AnswerMode::Parameters},
    };
    return map;
}

// Stops at the first bad line. Text with only blanks and comments gives an empty map, not an
// error.
std::optional<ModuleMap> ModuleMap::parse(const std::string& text, std::string* error) {
    ModuleMap map;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) -> std::optional<ModuleMap> {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string addressText, typeText, modeText, rest;
        if (!(words >> addressText)) continue;  // blank or comment only
        if (!(words >> typeText)) return fail("module type missing after address");
        // The mode is optional: a failed read leaves modeText empty, and the stream stays failed,
        // so the check for surplus words below finds none.
        words >> modeText;
        if (words >> rest) return fail("unexpected \"" + rest + "\"");

        int address = -1;
        // Digits only and at most three of them, so stoi cannot throw; "-1" and "0x10" are
        // refused, and "007" is address 7.
        if (addressText.empty() || addressText.size() > 3 ||
            !std::all_of(addressText.begin(), addressText.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return fail("address \"" + addressText + "\" is not a number from 0 to 255");
        }
        address = std::stoi(addressText);
        if (address > 255) return fail("address " + addressText + " is above 255");
        const std::optional<ModuleType> type = parseModuleType(typeText);
        if (!type) {
            return fail("unknown module type \"" + typeText +
                        "\" (controller, ai, rtd, ao, pi or all)");
        }
        AnswerMode mode = AnswerMode::Parameters;
        if (!modeText.empty()) {
            const std::string m = lowerCase(modeText);
            if (m == "calibration") {
                mode = AnswerMode::Calibration;
            } else if (m != "parameters") {
                return fail("unknown mode \"" + modeText + "\" (calibration or parameters)");
            }
        }
        if (map.find(address)) return fail("address " + addressText + " given twice");
        map.modules.push_back({address, *type, mode});
    }
    return map;
}

// The pointer leads into modules, so a later set that appends a slot may leave it dangling.
const ModuleSlot* ModuleMap::find(int address) const {
    for (const ModuleSlot& s : modules) {
        if (s.address == address) return &s;
    }
    return nullptr;
}

void ModuleMap::set(const ModuleSlot& slot) {
    for (ModuleSlot& s : modules) {
        if (s.address == slot.address) {
            s = slot;
            return;
        }
    }
    modules.push_back(slot);
}

std::string ModuleMap::describe() const {
    // Sorting a copy keeps the map's own order.
    std::vector<ModuleSlot> sorted = modules;
    std::sort(sorted.begin(), sorted.end(),
              [](const ModuleSlot& a, const ModuleSlot& b) { return a.address < b.address; });
    std::string out;
    for (const ModuleSlot& s : sorted) {
        out += std::to_string(s.address);
        out += ' ';
        out += moduleTypeName(s.type);
        if (s.mode == AnswerMode::Calibration) out += " calibration";
        out += '\n';
    }
    return out;
}

}  // namespace kestrix::sim
