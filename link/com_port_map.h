#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kestrix::link {

// Which device node "COM n" opens. Without a mapping, COM n is /dev/ttyS{n-1}; the command line
// maps others with "--com n=DEVICE" (for example --com 1=/dev/ttyUSB0).
class ComPortMap {
public:
    // Takes one "n=DEVICE" mapping; false (and a message) when it is not of that form.
    bool add(std::string_view mapping, std::string* error = nullptr);
    void set(int comPort, std::string device);

    // The device node of COM n; empty for a number below 1 that nothing maps.
    std::string devicePath(int comPort) const;

    bool empty() const { return devices_.empty(); }
    const std::map<int, std::string>& mappings() const { return devices_; }

private:
    std::map<int, std::string> devices_;
};

}  // namespace kestrix::link
