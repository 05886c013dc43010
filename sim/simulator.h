#pragma once

// Contract of the controller simulator (library kestrix_sim). Tests, benchmarks and the demo use
// it in-process; kestrix-sim wraps it in a command line.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrix::sim {

enum class ModuleType { Controller, Ai, Rtd, Ao, Pi, All };

// Blocks 161 and 166 are read by two pages that wait for answers of different lengths. Each
// module address answers those reads in one mode, chosen in the module map.
enum class AnswerMode {
    Parameters,   // AI acquisition (210 bytes) and AO channel (134 bytes) pages
    Calibration,  // AI calibration (26 raw / 266 FLASH) and AO calibration (138 FLASH) pages
};

struct ModuleSlot {
    int address = 0;
    ModuleType type = ModuleType::All;
    AnswerMode mode = AnswerMode::Parameters;
};

struct ModuleMap {
    std::vector<ModuleSlot> slots;

    // The documented default set (see sim/README or kestrix-sim --help).
    static ModuleMap Default();
    // One slot per line: "ADDRESS TYPE [calibration]"; '#' starts a comment.
    static std::optional<ModuleMap> Parse(const std::string& text, std::string* error);
};

enum class Fault {
    CorruptCrc,      // serial: one CRC byte flipped
    Truncate,        // the answer is cut short
    Silence,         // no answer at all
    Late,            // the answer comes after a delay (see FaultSettings)
    ExtraBytes,      // bytes follow the answer
    DropConnection,  // TCP: the connection is closed instead of answering
};

struct FaultSettings {
    int lateMs = 6000;        // delay of a late answer
    int truncateBytes = 5;    // bytes taken off a truncated answer
    int extraBytes = 7;       // bytes appended by ExtraBytes
};

class Simulator {
public:
    // `station`: answer only this station (serial form); empty: every station.
    explicit Simulator(ModuleMap map = ModuleMap::Default(), std::optional<int> station = {});
    ~Simulator();  // stops every transport and joins its threads
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The answer to one request in serial form (CRC included), before faults; nullopt when the
    // controller stays silent (wrong CRC, other station, no module at the address).
    std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> request);

    // Serves the TCP form on host:port (0 picks a free port); returns the bound port.
    std::uint16_t ListenTcp(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
    // Serves the serial form on a new pseudo-terminal; returns the device path to open.
    // baud > 0 paces each answer at that rate's wire time (ten bits per byte).
    std::string OpenPty(int baud = 0);
    void Stop();

    // Faults: the next `count` answers get `fault`, or each answer with `probability`.
    void InjectFault(Fault fault, int count = 1);
    void SetFaultProbability(Fault fault, double probability);
    void ClearFaults();
    FaultSettings& faultSettings();

    // Every request received, in serial form (TCP requests are given their CRC back), oldest
    // first; taking them clears the list.
    std::vector<std::vector<std::uint8_t>> TakeReceivedRequests();

    // Direct access to a module's block, RAM or FLASH copy (tests).
    std::vector<std::uint8_t> Block(int address, std::uint8_t blockCode, bool flash = false) const;
    void SetBlock(int address, std::uint8_t blockCode, std::span<const std::uint8_t> bytes,
                  bool flash = false);
    void SetPhaseLossMask(std::uint32_t mask);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::sim
