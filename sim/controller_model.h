#pragma once

// The controller and its modules as data: RAM, FLASH and factory copies of every block, the
// calibration blocks, the power meter and the values that move. Not thread-safe; the simulator
// guards it with its lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "link/frame.h"
#include "sim/simulator.h"

namespace kestrix::sim {

using Clock = std::chrono::steady_clock;

class ControllerModel {
  public:
    explicit ControllerModel(const ModuleMap& map);

    // The answer data (bytes 8 on, without head and CRC) to a request of this table row, or
    // nullopt when no module at `address` has the block.
    std::optional<std::vector<std::uint8_t>> handle(int address, const link::RequestRow& tableRow,
                                                    std::uint8_t command,
                                                    std::span<const std::uint8_t> data,
                                                    Clock::time_point now);

    std::vector<std::uint8_t> block(int address, std::uint8_t blockCode, bool flash) const;
    bool setBlock(int address, std::uint8_t blockCode, std::span<const std::uint8_t> bytes,
                  bool flash);
    std::vector<std::uint8_t> calibrationBlock(int address, std::uint8_t blockCode) const;
    std::vector<std::uint16_t> aoRawOutputs(int address) const;
    void setPhaseLossMask(std::uint32_t mask) { phaseLossMask_ = mask; }
    void setAiInputPoint(AiInputPoint point) { aiPoint_ = point; }
    void setAiStepSeconds(double seconds) { aiStepSeconds_ = seconds; }

    struct Stored {
        std::vector<std::uint8_t> ram, flash, factory;
    };
    struct Meter {
        std::array<float, 3> current{}, voltage{}, activePower{}, powerFactor{};
        std::array<double, 3> activeEnergy{}, reactiveEnergy{};
    };
    struct Module {
        ModuleSlot slot;
        std::map<std::uint8_t, Stored> blocks;       // module page blocks, 1, 169
        std::map<std::uint8_t, Stored> calibration;  // 161 and 166 calibration blocks
        std::array<std::uint16_t, 4> aoRawOutputs{};
        std::array<double, 4> pulses{};       // since the last clear, fractional
        std::array<double, 4> totalPulses{};  // since start or clear
        Meter meter;
        Clock::time_point lastAdvance;
        Clock::time_point lastRawRead;
        bool rawAtUpper = false;
        bool rawReadSeen = false;
    };

  private:
    Module* find(int address);
    const Module* find(int address) const;
    void advance(Module& m, Clock::time_point now);
    void refresh(Module& m, std::uint8_t blockCode, Clock::time_point now);
    std::vector<std::uint8_t> rawValues(Module& m, Clock::time_point now);
    std::vector<std::uint8_t> meterRecord(const Module& m, bool noisy) const;
    double noiseOf(double amplitude) const;
    double aiCurrent(int channel, double seconds) const;

    std::map<int, Module> modules_;
    Clock::time_point start_;
    mutable std::mt19937 random_{20261222};
    std::uint32_t phaseLossMask_ = 0;
    AiInputPoint aiPoint_ = AiInputPoint::Lower;
    double aiStepSeconds_ = 0;  // 0: the inputs drift slowly; else they step and settle
};

}  // namespace kestrix::sim
