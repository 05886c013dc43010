/*
 * Parses command-line mappings into a table from port number to device path and answers look-ups
 * from it, falling back to a ttyS name. A mapping is stored only after its whole text has passed
 * the checks.
 */
#include "link/com_port_map.h"

#include <charconv>

namespace kestrix::link {

bool ComPortMap::add(std::string_view mapping, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "--com " + std::string(mapping) + ": " + why;
        return false;
    };
    // Only the first equals sign splits, so the device path may itself contain one.
    const auto eq = mapping.find('=');
    if (eq == std::string_view::npos) return fail("expected n=DEVICE");
    const std::string_view number = mapping.substr(0, eq);
    const std::string_view device = mapping.substr(eq + 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // from_chars stops at the first character it cannot use: "3x" yields 3 without an error, and
    // only the comparison of end rejects it.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || n < 1)
        return fail("the port number must be a whole number from 1");
    if (device.empty()) return fail("the device path is empty");
    set(n, std::string(device));
    return true;
}

void ComPortMap::set(int comPort, std::string device) { devices_[comPort] = std::move(device); }

std::string ComPortMap::devicePath(int comPort) const {
    if (const auto it = devices_.find(comPort); it != devices_.end()) return it->second;
    if (comPort < 1) return {};
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

}  // namespace kestrix::link
