#pragma once

// Contract of the controller simulator (library kestrix_sim). Tests, benchmarks and the demo use
// it in-process; kestrix-sim wraps it in a command line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    std::vector<ModuleSlot> modules;

    // The documented default set (see sim/README or kestrix-sim --help).
    static ModuleMap defaultMap();
    // One slot per line: "ADDRESS TYPE [calibration]"; '#' starts a comment.
    static std::optional<ModuleMap> parse(const std::string& text, std::string* error);

    // The slot at this address; nullptr when no module answers there.
    const ModuleSlot* find(int address) const;
    // Puts `slot` in place of the one at its address, or adds it.
    void set(const ModuleSlot& slot);
    // One line per slot in the format of Parse, lowest address first.
    std::string describe() const;
};

// "controller", "ai", "rtd", "ao", "pi", "all".
std::string_view moduleTypeName(ModuleType type);
std::optional<ModuleType> parseModuleType(std::string_view name);

// Where the simulated calibrator holds the AI inputs while the AI calibration page reads raw
// values: at the lower or the upper calibration value of each channel, or alternating, where
// each new run of raw reads (after a pause of more than two seconds) moves to the other point,
// starting at the lower one.
enum class AiInputPoint { Lower, Upper, Alternate };

enum class Fault {
    CorruptCrc,      // serial: one CRC byte flipped
    Truncate,        // the answer is cut short
    Silence,         // no answer at all
    Late,            // the answer comes after a delay (see FaultSettings)
    ExtraBytes,      // bytes follow the answer
    DropConnection,  // TCP: the connection is closed instead of answering
    HeadMismatch,    // the answer names another block (sound CRC): an answer to another request
};
constexpr std::size_t kFaultKinds = 7;

struct FaultSettings {
    int lateMs = 6000;      // delay of a late answer
    int truncateBytes = 5;  // bytes taken off a truncated answer
    int extraBytes = 7;     // bytes appended by ExtraBytes
};

class Simulator {
  public:
    // `station`: answer only this station (serial form); empty: every station.
    explicit Simulator(ModuleMap map = ModuleMap::defaultMap(), std::optional<int> station = {});
    ~Simulator();  // stops every transport and joins its threads
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The answer to one request in serial form (CRC included), before faults; nullopt when the
    // controller stays silent (wrong CRC, other station, no module at the address).
    std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> request);

    // Serves the TCP form on host:port (0 picks a free port); returns the bound port.
    std::uint16_t listenTcp(const std::string& host = "127.0.0.1", std::uint16_t port = 0);
    // Serves the serial form on a new pseudo-terminal; returns the device path to open.
    // baud > 0 paces requests and answers at that rate's wire time (ten bits per byte): an
    // answer begins once its request would have arrived whole.
    std::string openPty(int baud = 0);
    void stop();

    // Faults: the next `count` answers get `fault`, or each answer with `probability`.
    // Faults apply only to answers the controller would give; several may hit one answer.
    // On TCP, CorruptCrc flips the last byte (the form has no CRC); on the serial form,
    // DropConnection means no answer.
    void injectFault(Fault fault, int count = 1);
    void setFaultProbability(Fault fault, double probability);
    void clearFaults();
    // Changes made through this reference reach the transport threads with the next
    // injectFault / setFaultProbability / setFaultSettings call (they publish them).
    FaultSettings& faultSettings();
    void setFaultSettings(const FaultSettings& settings);

    // Every request received, in serial form (TCP requests are given their CRC back), oldest
    // first; taking them clears the list.
    std::vector<std::vector<std::uint8_t>> takeReceivedRequests();

    // Direct access to a module's block, RAM or FLASH copy (tests). These are the blocks of the
    // module pages (and system information 1, meter record 169), whatever the address's
    // mode; empty when the module has no such block. setBlock throws std::out_of_range then.
    // Module texts belong to the module: writes over the link leave them, setBlock does not.
    std::vector<std::uint8_t> block(int address, std::uint8_t blockCode, bool flash = false) const;
    void setBlock(int address, std::uint8_t blockCode, std::span<const std::uint8_t> bytes,
                  bool flash = false);
    void setPhaseLossMask(std::uint32_t mask);

    // The calibration blocks (161: 256 bytes, 166: 128 bytes), kept in FLASH only.
    std::vector<std::uint8_t> calibrationBlock(int address, std::uint8_t blockCode) const;
    // The four raw output values last written by the AO calibration page.
    std::vector<std::uint16_t> aoRawOutputs(int address) const;
    void setAiInputPoint(AiInputPoint point);
    // With a period above 0, every AI input steps between two levels once a period and settles.
    void setAiStepSeconds(double seconds);

    // Called on a transport thread for every request received (serial form) and whether it was
    // answered; set it before the transports start.
    using RequestObserver =
        std::function<void(std::span<const std::uint8_t> request, bool answered)>;
    void setRequestObserver(RequestObserver observer);

    const ModuleMap& moduleMap() const;
    std::optional<int> station() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::sim
