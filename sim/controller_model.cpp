/*
 * Simulates a controller and its modules in memory and answers link requests against them. Each
 * address holds RAM, FLASH and factory copies of its channel blocks, and handle() picks the copy
 * from the request's kind and command. A read of the RAM copy goes through refresh(), which first
 * lets advance() bring pulse counters and energies up to the caller's time, then writes the
 * simulated inputs into that copy. Calibration blocks live in a second map under the same codes,
 * so 161 and 166 can exist in both. The power meter keeps numbers instead of bytes, and
 * meterRecord() builds its record on demand.
 */
#include "sim/controller_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "blocks/block_layout.h"
#include "blocks/calibration.h"
#include "blocks/field_text.h"
#include "link/bytes.h"

namespace kestrix::sim {
namespace {

using link::getF32le;
using link::getU16le;
using link::putF32le;
using link::putU16le;
using link::putU32le;
using link::RequestKind;

// Module texts in GBK, as the modules supply them. The RTD text fills its 24-byte field.
struct ModuleTexts {
    std::string_view first, second;
};
constexpr ModuleTexts kAiTexts{
    "\xC4\xA3\xC4\xE2\xC1\xBF\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9",  // 模拟量输入模块
    "\xB0\xCB\xCD\xA8\xB5\xC0 V2.1"};                            // 八通道 V2.1
constexpr ModuleTexts kRtdTexts{
    "\xC8\xC8\xB5\xE7\xD7\xE8\xCE\xC2\xB6\xC8\xB2\xC9\xBC\xAF\xC4\xA3\xBF\xE9RTD-05",  // 热电阻温度采集模块RTD-05
    "\xCE\xE5\xCD\xA8\xB5\xC0 V1.3"};  // 五通道 V1.3
constexpr ModuleTexts kAoTexts{
    "\xC4\xA3\xC4\xE2\xC1\xBF\xCA\xE4\xB3\xF6\xC4\xA3\xBF\xE9",  // 模拟量输出模块
    "\xCB\xC4\xCD\xA8\xB5\xC0 V1.0"};                            // 四通道 V1.0
constexpr ModuleTexts kPiTexts{"\xC2\xF6\xB3\xE5\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9",  // 脉冲输入模块
                               "\xCB\xC4\xCD\xA8\xB5\xC0 V1.1"};  // 四通道 V1.1
constexpr std::string_view kVersion = "RTU-1.53";

constexpr int kPiChannels = 4;
constexpr int kAoChannels = 4;
constexpr std::array<double, kPiChannels> kPulseRate{1.0, 2.5, 10.0, 0.2};  // per second

constexpr std::uint8_t kSystemInfoBlock = 1, kMeterBlock = 169;

// Takes the data length from the request table, less the acknowledgement's share. The page and
// kind must have a row there, because the result of findRequest() is used unchecked.
int answerDataSize(link::PageCode page, RequestKind kind) {
    return link::findRequest(page, kind)->expectedAnswerLength - link::kAcknowledgeLength;
}

// Null when no page layout carries the code. refresh() relies on that to leave such a block alone;
// factoryBlock() needs a code that has a layout, apart from the system information block it
// handles first.
const blocks::PageLayout* layoutOfBlock(std::uint8_t blockCode) {
    for (const blocks::PageLayout* l : blocks::modulePageLayouts()) {
        if (l->blockCode == blockCode) return l;
    }
    return nullptr;
}

// One field of a module block, found by its grid column.
struct Field {
    // Held by reference, so the layout must outlive the Field.
    const blocks::PageLayout& layout;
    // The heading must match the grid column's text exactly. An unknown one throws, so a renamed
    // column stops the simulation instead of writing to a wrong offset.
    std::size_t offset(std::string_view heading, int channel) const {
        for (const blocks::Column& c : layout.columns) {
            if (heading == c.heading) return static_cast<std::size_t>(c.fieldOffset(channel));
        }
        throw std::logic_error("no column " + std::string(heading));
    }
};

// RTD calibration block fields that have no grid column: the temperature range.
constexpr std::size_t kRtdTemperatureMaxOffset = 60, kRtdTemperatureMinOffset = 80;

// A slot of type All takes in every module type, so one address can carry the blocks of several
// modules at once.
bool holds(ModuleType slot, ModuleType t) { return slot == ModuleType::All || slot == t; }

// Requests of these two pages work on the calibration map; those of the other pages work on the
// channel blocks.
bool isCalibrationPage(link::PageCode page) {
    return page == link::PageCode::AiCalibration || page == link::PageCode::AoCalibration;
}

// Rounds to the nearest count and limits it to the field's range, so noise near an end cannot wrap
// around: -2.3 gives 0 and 70000.4 gives 65535.
std::uint16_t toU16(double v) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}

// Position of a value in a range, limited to 0 to 1. Equal bounds or a non-finite value give 0,
// which avoids a division by zero. A reversed range works too: 5 between low 20 and high 4 is -15
// / -16, about 0.94.
double fractionOf(double value, double low, double high) {
    if (!(high != low) || !std::isfinite(value)) return 0.0;
    return std::clamp((value - low) / (high - low), 0.0, 1.0);
}

// Processed values span 0 to 10000 over a field's range.
constexpr double kProcessedFullScale = 10000.0;

// Each text is cut to its field. A shorter one leaves the rest of the field as it was, which is
// zero bytes in a new factory block.
void putTexts(std::vector<std::uint8_t>& block, int offset, const ModuleTexts& texts) {
    std::memcpy(block.data() + offset, texts.first.data(),
                std::min<std::size_t>(texts.first.size(), blocks::kFirstModuleTextLength));
    std::memcpy(block.data() + offset + blocks::kFirstModuleTextLength, texts.second.data(),
                std::min<std::size_t>(texts.second.size(), blocks::kSecondModuleTextLength));
}

// The AI input hardware: raw counts at 4 mA and at 20 mA.
double aiRawAt(int channel, double milliamps) {
    // The ends differ a little per channel, so mixed-up channels show in the values. Channel 0
    // runs from 13100 to 62300, which puts 12 mA at 37700. Currents outside 4 to 20 mA follow the
    // same line: 0 mA gives 800.
    const double low = 13100 + 11 * channel, high = 62300 - 13 * channel;
    return low + (milliamps - 4.0) / 16.0 * (high - low);
}

// Builds the values that a module starts with and returns to on initialisation. Fields not set
// here stay 0, including the measured values that refresh() fills in.
std::vector<std::uint8_t> factoryBlock(std::uint8_t code) {
    if (code == kSystemInfoBlock) {
        std::vector<std::uint8_t> b(blocks::kSystemInfoBlockSize, 0);
        putU16le(b, blocks::kSystemInfoStatusOffset, 1);
        putU16le(b, blocks::kSystemInfoErrorOffset, 0);
        // Copies the whole field length, so kVersion must have at least that many characters.
        std::memcpy(b.data() + blocks::kSystemInfoVersionOffset, kVersion.data(),
                    blocks::kSystemInfoVersionLength);
        return b;
    }
    const blocks::PageLayout& layout = *layoutOfBlock(code);
    const Field f{layout};
    std::vector<std::uint8_t> b(static_cast<std::size_t>(layout.blockSize), 0);
    // The default serves block 167, which has no case below: its counts and flags start at 0 and
    // it needs only its texts.
    const ModuleTexts* texts = &kPiTexts;
    for (int k = 0; k < layout.channels; ++k) {
        switch (code) {
            case 161:
                // Zero and full scale come from the same line as the simulated hardware, so with
                // factory values refresh() gets back the current it started from. For channel 1
                // they are 13111 and 62287.
                putU16le(b, f.offset("零点", k), toU16(aiRawAt(k, 4.0)));
                putU16le(b, f.offset("满度", k), toU16(aiRawAt(k, 20.0)));
                putF32le(b, f.offset("最大值", k), 20.0f);
                putF32le(b, f.offset("最小值", k), 4.0f);
                texts = &kAiTexts;
                break;
            case 162:
                putF32le(b, f.offset("工程最大值", k), 100.0f);
                putF32le(b, f.offset("工程最小值", k), 0.0f);
                texts = &kAiTexts;
                break;
            case 163:
                putU16le(b, f.offset("零点", k), static_cast<std::uint16_t>(2000 + 5 * k));
                putU16le(b, f.offset("满度", k), static_cast<std::uint16_t>(60000 - 7 * k));
                // With the resistance formula in refresh(), the temperature range of -50 to 200
                // degrees runs from 80.75 to 177 ohms, so it fits inside 80 to 180.
                putF32le(b, f.offset("电阻MAX", k), 180.0f);
                putF32le(b, f.offset("电阻MIN", k), 80.0f);
                // One 4-byte float per channel. The 20 bytes between the two offsets hold five of
                // them, so the maximum of channel 4, at 76, ends just where the minima begin.
                putF32le(b, kRtdTemperatureMaxOffset + 4 * static_cast<std::size_t>(k), 200.0f);
                putF32le(b, kRtdTemperatureMinOffset + 4 * static_cast<std::size_t>(k), -50.0f);
                texts = &kRtdTexts;
                break;
            case 164:
            case 165:
                putF32le(b, f.offset("温度MAX", k), 200.0f);
                putF32le(b, f.offset("温度MIN", k), -50.0f);
                // Only block 165 carries its own resistance range; for block 164, refresh() takes
                // the range from block 163.
                if (code == 165) {
                    putF32le(b, f.offset("电阻MAX", k), 180.0f);
                    putF32le(b, f.offset("电阻MIN", k), 80.0f);
                }
                texts = &kRtdTexts;
                break;
            case 166:
                putU16le(b, f.offset("零点", k), 13000);
                putU16le(b, f.offset("满度", k), 65000);
                putF32le(b, f.offset("最小值", k), 4.0f);
                putF32le(b, f.offset("最大值", k), 20.0f);
                // Channels 0 to 3 start at 4, 8, 12 and 16 mA, so each output can be told apart.
                putF32le(b, f.offset("电流值", k), static_cast<float>(4 + 4 * k));
                texts = &kAoTexts;
                break;
            default:
                break;
        }
    }
    // The mode belongs to the block as a whole, so it is set once, outside the channel loop.
    // Current mode makes refresh() keep the currents set above.
    if (code == 166) {
        putU16le(b, blocks::kAoOutputModeOffset,
                 static_cast<std::uint16_t>(blocks::AoOutputMode::Current));
    }
    putTexts(b, layout.moduleTextOffset, *texts);
    return b;
}

// The calibration blocks as the calibration pages would write them from their default grids.
std::vector<std::uint8_t> factoryCalibration(std::uint8_t code) {
    namespace cal = blocks::calibration;
    // Code 161 gives the AI block; any other code gives the AO block. The grids hold cell text, so
    // numbers go in as strings and the page's own conversion turns them into bytes.
    if (code == 161) {
        cal::AiGrid grid;
        for (int k = 0; k < cal::kAiChannels; ++k) {
            grid[k] = cal::aiDefaultRow(cal::AiChannelType::Current);
            // The default row's raw bounds are replaced by the counts of the simulated hardware at
            // 4 and 20 mA, so the factory calibration matches the inputs that rawValues()
            // produces.
            grid[k][cal::kAiRawLower] = std::to_string(toU16(aiRawAt(k, 4.0)));
            grid[k][cal::kAiRawUpper] = std::to_string(toU16(aiRawAt(k, 20.0)));
        }
        const cal::AiBlock b = cal::aiReadFields(grid);
        return {b.begin(), b.end()};
    }
    cal::AoGrid grid;
    for (cal::AoRow& row : grid) {
        row = cal::aoDefaultRow();
        row[cal::kAoCalLower] = "4";
        row[cal::kAoCalUpper] = "20";
    }
    const cal::AoBlock b = cal::aoReadFields(grid);
    return {b.begin(), b.end()};
}

ControllerModel::Stored makeStored(std::vector<std::uint8_t> factory) {
    // Braced initialisers are evaluated from left to right, so both copies are made before the
    // last member takes the vector over. The three start out equal.
    return {factory, factory, std::move(factory)};
}

void resetMeter(ControllerModel::Meter& meter) {
    meter.current = {5.0f, 5.1f, 4.9f};
    meter.voltage = {220.0f, 221.0f, 219.5f};
    meter.powerFactor = {0.95f, 0.93f, 0.97f};
    for (int p = 0; p < 3; ++p) {
        // Volts times amperes times power factor, divided by 1000: phase 0 gives 220 * 5 * 0.95 /
        // 1000 = 1.045 kW.
        meter.activePower[p] = meter.voltage[p] * meter.current[p] * meter.powerFactor[p] / 1000.0f;
    }
    meter.activeEnergy = {};
    meter.reactiveEnergy = {};
}

}  // namespace

// Gives each slot the blocks that its type calls for. All modules count time from the same start_,
// so the first advance() covers everything since construction.
ControllerModel::ControllerModel(const ModuleMap& map) : start_(Clock::now()) {
    for (const ModuleSlot& slot : map.modules) {
        Module m;
        m.slot = slot;
        m.lastAdvance = start_;
        const ModuleType t = slot.type;
        if (holds(t, ModuleType::Controller)) {
            m.blocks[kSystemInfoBlock] = makeStored(factoryBlock(kSystemInfoBlock));
            // The entry holds no bytes. It only marks that the module has a meter, so that
            // handle() accepts its requests; the values are in m.meter.
            m.blocks[kMeterBlock] = {};
        }
        if (holds(t, ModuleType::Ai)) {
            for (std::uint8_t code : {std::uint8_t{161}, std::uint8_t{162}})
                m.blocks[code] = makeStored(factoryBlock(code));
            m.calibration[161] = makeStored(factoryCalibration(161));
        }
        if (holds(t, ModuleType::Rtd)) {
            for (std::uint8_t code : {std::uint8_t{163}, std::uint8_t{164}, std::uint8_t{165}})
                m.blocks[code] = makeStored(factoryBlock(code));
        }
        if (holds(t, ModuleType::Ao)) {
            m.blocks[166] = makeStored(factoryBlock(166));
            m.calibration[166] = makeStored(factoryCalibration(166));
        }
        if (holds(t, ModuleType::Pi)) m.blocks[167] = makeStored(factoryBlock(167));
        resetMeter(m.meter);
        // If the map lists an address twice, the later slot replaces the earlier one.
        modules_[slot.address] = std::move(m);
    }
}

// Null for an address without a module, which handle() turns into no answer.
ControllerModel::Module* ControllerModel::find(int address) {
    const auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}
const ControllerModel::Module* ControllerModel::find(int address) const {
    const auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}

// Each call draws a new number. A value used in two fields must therefore be kept in a variable,
// or the fields will disagree.
double ControllerModel::noiseOf(double amplitude) const {
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    return d(random_);
}

// Adds what has happened since the last call. It has to run before rates or counters change, so
// that elapsed time is counted at the old values.
void ControllerModel::advance(Module& m, Clock::time_point now) {
    const double dt = std::chrono::duration<double>(now - m.lastAdvance).count();
    // A time that is not later changes nothing, so lastAdvance does not move back and no time is
    // counted twice.
    if (dt <= 0) return;
    m.lastAdvance = now;
    for (int k = 0; k < kPiChannels; ++k) {
        // The counters keep fractions. At 0.2 pulses per second, reads one second apart would
        // otherwise lose every pulse; this way five of them add up to one.
        m.pulses[k] += kPulseRate[k] * dt;
        m.totalPulses[k] += kPulseRate[k] * dt;
    }
    for (int p = 0; p < 3; ++p) {
        // Bit p of the mask stands for a lost phase p, which gathers no energy while the bit is
        // set.
        if (phaseLossMask_ & (1u << p)) continue;
        const double active = m.meter.activePower[p];
        const double apparent = m.meter.voltage[p] * m.meter.current[p] / 1000.0;
        // Reactive power is the square root of S² - P². Phase 0 starts with 1.1 and 1.045, which
        // gives about 0.343. Calibration can set an active power above volts times amperes, and
        // the limit at 0 then keeps the root valid.
        const double reactive = std::sqrt(std::max(0.0, apparent * apparent - active * active));
        // Kilowatts over seconds become kilowatt hours: 1.045 kW held for 3600 s adds 1.045.
        m.meter.activeEnergy[p] += active * dt / 3600.0;
        m.meter.reactiveEnergy[p] += reactive * dt / 3600.0;
    }
}

// The current at AI input `channel`: a slow drift, or with a step period a jump every period
// between two levels, reached as a sensor's signal settles (a damped swing about the new level).
double ControllerModel::aiCurrent(int channel, double seconds) const {
    if (aiStepSeconds_ <= 0) return 4.0 + 2.0 * channel + 0.5 * std::sin(seconds / 5.0 + channel);
    constexpr double kTimeConstant = 1.2, kSwingPeriod = 2.5, kPi = 3.14159265358979;
    // Even sums of step and channel give the low level and odd ones the high, so neighbouring
    // channels swing in opposite directions. At step 0, channel 0 is at 4 mA and channel 1 at 6 +
    // 7 = 13 mA; at step 1 they are at 12 and 6.
    const auto level = [channel](long step) {
        return 4.0 + 2.0 * channel + ((step + channel) % 2 == 0 ? 0.0 : 8.0 - channel);
    };
    const long step = static_cast<long>(std::floor(seconds / aiStepSeconds_));
    const double since = seconds - static_cast<double>(step) * aiStepSeconds_;
    const double target = level(step);
    // There is no level before step 0, so the signal starts out settled.
    const double from = step == 0 ? target : level(step - 1);
    // At the moment of the step both factors are 1, so the curve starts at the old level without a
    // break. Half a swing later, at 1.25 s, the cosine is -1 and the decay about 0.35: a step from
    // 4 to 12 mA then stands near 14.8.
    return target + (from - target) * std::exp(-since / kTimeConstant) *
                        std::cos(2.0 * kPi * since / kSwingPeriod);
}

// Writes the moving values of one RAM block from the simulated inputs.
void ControllerModel::refresh(Module& m, std::uint8_t code, Clock::time_point now) {
    // Comes before the lookup, so counters and energies move on even when the block has nothing to
    // refresh.
    advance(m, now);
    const auto it = m.blocks.find(code);
    const blocks::PageLayout* layout = layoutOfBlock(code);
    if (it == m.blocks.end() || !layout) return;
    std::vector<std::uint8_t>& b = it->second.ram;
    const Field f{*layout};
    const double t = std::chrono::duration<double>(now - start_).count();

    // Fixes the time, so all channels of one refresh belong to the same moment.
    auto aiCurrent = [&](int k) { return this->aiCurrent(k, t); };
    auto rtdTemperature = [&](int k) {
        return 20.0 + 15.0 * k + 2.0 * std::sin(t / 7.0 + k) + noiseOf(0.05);
    };
    // 100 ohms at 0 degrees; 20 degrees gives 107.7.
    auto resistanceOf = [](double celsius) { return 100.0 * (1.0 + 0.00385 * celsius); };
    // The resistance range of the RTD calibration block, where the module has one.
    auto resistanceRange = [&](int k) {
        const auto calBlock = m.blocks.find(163);
        // The same range as the factory values of block 163.
        if (calBlock == m.blocks.end()) return std::pair<double, double>{80.0, 180.0};
        const Field c{blocks::rtdCalibrationLayout()};
        return std::pair<double, double>{getF32le(calBlock->second.ram, c.offset("电阻MIN", k)),
                                         getF32le(calBlock->second.ram, c.offset("电阻MAX", k))};
    };
    // 12 mA between 4 and 20 gives 5000. Values outside the range stop at 0 or 10000.
    auto processed = [](double v, double low, double high) {
        return toU16(fractionOf(v, low, high) * kProcessedFullScale);
    };

    for (int k = 0; k < layout->channels; ++k) {
        switch (code) {
            case 161:
            case 162: {
                // Block 162 converts with the zero, full scale and current range of block 161.
                // Writing those in 161 therefore moves the values of both blocks.
                const auto acq = m.blocks.find(161);
                if (acq == m.blocks.end()) break;
                std::vector<std::uint8_t>& a = acq->second.ram;
                const Field af{blocks::aiAcquisitionLayout()};
                // The count comes from the simulated hardware and ignores the stored zero and full
                // scale. These act only in the conversion below, so a wrong calibration shows up
                // as a wrong current, as on a real input.
                const double raw = aiRawAt(k, aiCurrent(k)) + noiseOf(3.0);
                const double zero = getU16le(a, af.offset("零点", k));
                const double full = getU16le(a, af.offset("满度", k));
                const double max = getF32le(a, af.offset("最大值", k));
                const double min = getF32le(a, af.offset("最小值", k));
                // For channel 0, a count of 37700 between 13100 and 62300 is 0.5, so 4 + 0.5 * 16
                // = 12 mA. The fraction is limited, so the current stays within the stored range.
                const double current = min + fractionOf(raw, zero, full) * (max - min);
                if (code == 161) {
                    putU16le(b, f.offset("原始值", k), toU16(raw));
                    putF32le(b, f.offset("电流值", k), static_cast<float>(current));
                    putU16le(b, f.offset("整理值", k), processed(current, min, max));
                } else {
                    const double engMax = getF32le(b, f.offset("工程最大值", k));
                    const double engMin = getF32le(b, f.offset("工程最小值", k));
                    const double fraction = fractionOf(current, min, max);
                    // The same fraction is laid over the engineering range: 12 mA of 4 to 20, over
                    // 0 to 100, gives 50.
                    putF32le(b, f.offset("工程值", k),
                             static_cast<float>(engMin + fraction * (engMax - engMin)));
                    putU16le(b, f.offset("整理值", k), processed(current, min, max));
                }
                break;
            }
            case 163: {
                const auto [rMin, rMax] = resistanceRange(k);
                const double zero = getU16le(b, f.offset("零点", k));
                const double full = getU16le(b, f.offset("满度", k));
                // Here the count is worked back from the stored zero and full scale. 20 degrees is
                // 107.7 ohms, or 0.277 of 80 to 180; between 2000 and 60000 that gives 18066
                // before noise.
                const double fr = fractionOf(resistanceOf(rtdTemperature(k)), rMin, rMax);
                putU16le(b, f.offset("原始值", k), toU16(zero + fr * (full - zero) + noiseOf(3.0)));
                break;
            }
            case 164: {
                // The temperature is drawn once, since each call adds new noise; the resistance is
                // worked out from it so that both fields agree.
                const double temp = rtdTemperature(k), res = resistanceOf(temp);
                const auto [rMin, rMax] = resistanceRange(k);
                putF32le(b, f.offset("温度", k), static_cast<float>(temp));
                putF32le(b, f.offset("电阻", k), static_cast<float>(res));
                putU16le(b, f.offset("温度整理值", k),
                         processed(temp, getF32le(b, f.offset("温度MIN", k)),
                                   getF32le(b, f.offset("温度MAX", k))));
                putU16le(b, f.offset("电阻整理值", k), processed(res, rMin, rMax));
                break;
            }
            case 165: {
                const double temp = rtdTemperature(k), res = resistanceOf(temp);
                putF32le(b, f.offset("温度工程", k), static_cast<float>(temp));
                putF32le(b, f.offset("电阻工程", k), static_cast<float>(res));
                putU16le(b, f.offset("温度整理", k),
                         processed(temp, getF32le(b, f.offset("温度MIN", k)),
                                   getF32le(b, f.offset("温度MAX", k))));
                putU16le(b, f.offset("电阻整理", k),
                         processed(res, getF32le(b, f.offset("电阻MIN", k)),
                                   getF32le(b, f.offset("电阻MAX", k))));
                break;
            }
            case 166: {
                // The output follows the mode: the current as written, the processed value, or
                // in calibration the test value as raw count.
                const auto mode =
                    static_cast<blocks::AoOutputMode>(getU16le(b, blocks::kAoOutputModeOffset));
                const double min = getF32le(b, f.offset("最小值", k));
                const double max = getF32le(b, f.offset("最大值", k));
                double current = getF32le(b, f.offset("电流值", k));
                if (mode == blocks::AoOutputMode::Processed) {
                    // A processed value of 5000 with a range of 4 to 20 gives 12 mA.
                    current = min + getU16le(b, f.offset("整理值", k)) / kProcessedFullScale *
                                        (max - min);
                } else if (mode == blocks::AoOutputMode::Calibration) {
                    // The test value is read as a raw count: 39000 between 13000 and 65000 is half
                    // the range, so 12 mA.
                    current = min + fractionOf(getU16le(b, f.offset("测试值", k)),
                                             getU16le(b, f.offset("零点", k)),
                                             getU16le(b, f.offset("满度", k))) *
                                        (max - min);
                }
                // The results go back into the fields they are read from. In current mode the next
                // refresh starts from this same value; a current outside the range is kept as
                // written, and only its processed value is limited.
                putF32le(b, f.offset("电流值", k), static_cast<float>(current));
                putU16le(b, f.offset("整理值", k), processed(current, min, max));
                break;
            }
            case 167:
                // Cleared before the counts are written below, so the read that follows the flag
                // already shows 0.
                if (getU16le(b, f.offset("清零标志", k)) != 0) {  // counts to 0, flag back to 0
                    m.pulses[k] = m.totalPulses[k] = 0;
                    putU16le(b, f.offset("清零标志", k), 0);
                }
                // The fraction is dropped first, then the low 16 bits are kept, so the count wraps
                // as a 16-bit counter would: 65537.8 shows as 1.
                putU16le(
                    b, f.offset("PI计数", k),
                    static_cast<std::uint16_t>(static_cast<std::uint64_t>(m.pulses[k]) & 0xFFFFu));
                putU32le(b, f.offset("PI总计数", k),
                         static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.totalPulses[k])));
                break;
            default:
                break;
        }
    }
}

std::vector<std::uint8_t> ControllerModel::rawValues(Module& m, Clock::time_point now) {
    namespace cal = blocks::calibration;
    if (aiPoint_ == AiInputPoint::Alternate) {
        // A pause of more than two seconds between raw reads moves the calibrator to the other
        // bound. A run of quick reads thus stays on one point and the next run gets the other. The
        // first read has no pause before it and does not switch.
        if (m.rawReadSeen && now - m.lastRawRead > std::chrono::seconds(2))
            m.rawAtUpper = !m.rawAtUpper;
    } else {
        m.rawAtUpper = aiPoint_ == AiInputPoint::Upper;
    }
    m.rawReadSeen = true;
    m.lastRawRead = now;
    // The calibrator holds each input at its calibration value, lower or upper.
    const cal::AiGrid grid = cal::aiShowBlock(m.calibration[161].flash);
    std::vector<std::uint8_t> raw(cal::RawSampleRing::kSampleBytes, 0);
    for (int k = 0; k < cal::kAiChannels; ++k) {
        const double point =
            blocks::parseCFloat(grid[k][m.rawAtUpper ? cal::kAiCalUpper : cal::kAiCalLower]);
        // The bound is text from a grid cell. One that does not give a finite number counts as 0
        // mA, and the limits keep extreme entries within reach of the count conversion.
        const double milliamps = std::isfinite(point) ? std::clamp(point, -100.0, 100.0) : 0.0;
        // Two bytes per channel from the start of the sample; what lies behind the last channel
        // stays 0.
        putU16le(raw, 2 * static_cast<std::size_t>(k), toU16(aiRawAt(k, milliamps) + noiseOf(4.0)));
    }
    return raw;
}

// With noisy false the record depends on the stored state alone, so two calls without a change
// between them give the same bytes.
std::vector<std::uint8_t> ControllerModel::meterRecord(const Module& m, bool noisy) const {
    namespace cal = blocks::calibration;
    using Row = cal::MeterRow;
    auto noise = [&](double amplitude) { return noisy ? noiseOf(amplitude) : 0.0; };
    const Meter& mt = m.meter;
    // values[row][column], columns A, B, C and total.
    std::array<std::array<double, cal::kMeterColumnCount>, cal::kMeterRowCount> values{};
    auto cell = [&](Row row, int column) -> double& {
        return values[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    };
    for (int ph = 0; ph < 3; ++ph) {
        if (phaseLossMask_ & (1u << ph)) continue;  // a lost phase shows nothing
        const double i = mt.current[ph] * (1.0 + noise(0.002));
        const double u = mt.voltage[ph] * (1.0 + noise(0.001));
        const double p = mt.activePower[ph] * (1.0 + noise(0.002));
        const double pf = mt.powerFactor[ph];
        // Apparent power follows from active power and power factor, so the three shown values
        // agree. Near a power factor of 0 the division would blow up, so volts times amperes is
        // used instead.
        const double s = pf > 0.01 ? p / pf : u * i / 1000.0;
        cell(Row::Current, ph) = i;
        cell(Row::Voltage, ph) = u;
        cell(Row::ActivePower, ph) = p;
        cell(Row::ReactivePower, ph) = std::sqrt(std::max(0.0, s * s - p * p));
        cell(Row::ApparentPower, ph) = s;
        cell(Row::PowerFactor, ph) = pf;
    }
    // A separate loop without the phase check: energy gathered before a phase was lost remains on
    // display.
    for (int ph = 0; ph < 3; ++ph) {
        cell(Row::ActiveEnergy, ph) = mt.activeEnergy[ph];
        cell(Row::ReactiveEnergy, ph) = mt.reactiveEnergy[ph];
    }
    constexpr int kTotal = static_cast<int>(cal::MeterColumn::Total);
    for (Row row : {Row::ActivePower, Row::ReactivePower, Row::ApparentPower, Row::ActiveEnergy,
                    Row::ReactiveEnergy}) {
        cell(row, kTotal) = cell(row, 0) + cell(row, 1) + cell(row, 2);
    }
    const double apparent = cell(Row::ApparentPower, kTotal);
    // With every phase lost the apparent power is 0, and the total power factor is set to 0
    // instead of dividing.
    cell(Row::PowerFactor, kTotal) = apparent > 0 ? cell(Row::ActivePower, kTotal) / apparent : 0.0;
    // Frequency is one value for the whole meter and goes into column A only.
    cell(Row::Frequency, 0) = 50.0 + noise(0.02);

    std::vector<std::uint8_t> r(static_cast<std::size_t>(answerDataSize(
                                    link::PageCode::PowerMeter, RequestKind::ReadMeterValues)),
                                0);
    for (const cal::MeterField& field : cal::meterFloatFields()) {
        putF32le(r, field.offset,
                 static_cast<float>(cell(field.row, static_cast<int>(field.column))));
    }
    putU32le(r, cal::kMeterPhaseLossOffset, phaseLossMask_);
    return r;
}

// Answers one request with its data. No value means that the module does not answer; an empty
// vector is an answer without data, as writes and initialisation give.
std::optional<std::vector<std::uint8_t>> ControllerModel::handle(int address,
                                                                 const link::RequestRow& tableRow,
                                                                 std::uint8_t command,
                                                                 std::span<const std::uint8_t> data,
                                                                 Clock::time_point now) {
    Module* m = find(address);
    if (!m) return std::nullopt;
    const std::uint8_t code = tableRow.blockCode;
    const bool calibrationRow = isCalibrationPage(tableRow.page);
    const auto stored = m->blocks.find(code);
    const bool hasBlock = stored != m->blocks.end();
    const auto cal = m->calibration.find(code);
    const bool hasCalibration = cal != m->calibration.end();
    // Decides which of the two lookups must have succeeded. For a calibration page the channel
    // block may be absent, so code that serves such a page must test hasBlock before it uses
    // `stored`.
    if (calibrationRow ? !hasCalibration : !hasBlock) return std::nullopt;

    switch (tableRow.kind) {
        case RequestKind::ReadSystemInfo:
            return stored->second.ram;
        case RequestKind::Read: {
            // A command other than the row's own addresses the FLASH copy, which is returned as
            // stored, without moving values.
            if (command != tableRow.command) return stored->second.flash;
            refresh(*m, code, now);
            // The answer is copied before any clearing, so it still carries the count reached so
            // far. Only the running count restarts; the total goes on.
            std::vector<std::uint8_t> answer = stored->second.ram;
            if (code == 167) {  // clear-after-read flag: the counts start again from 0
                const Field f{blocks::piLayout()};
                for (int k = 0; k < kPiChannels; ++k) {
                    if (getU16le(stored->second.ram, f.offset("读后清零标志", k)) != 0)
                        m->pulses[k] = 0;
                }
            }
            return answer;
        }
        case RequestKind::Write: {
            std::vector<std::uint8_t>& target =
                command == tableRow.command ? stored->second.ram : stored->second.flash;
            // The module texts are the module's own: a write does not change them.
            const blocks::PageLayout* layout = layoutOfBlock(code);
            // The texts are saved before the copy overwrites them and put back afterwards. `data`
            // must fit into the block, as the copy does not resize it.
            const auto texts = target.begin() + layout->moduleTextOffset;
            const std::vector<std::uint8_t> keptTexts(
                texts, texts + blocks::kFirstModuleTextLength + blocks::kSecondModuleTextLength);
            std::copy(data.begin(), data.end(), target.begin());
            std::copy(keptTexts.begin(), keptTexts.end(),
                      target.begin() + layout->moduleTextOffset);
            if (code == 167 && command == tableRow.command) {  // written counts set the counters
                // Brings the clock up to now before the counters are replaced. Otherwise the next
                // read would add the pulses of the time before the write to the written counts. A
                // FLASH write leaves the counters alone.
                advance(*m, now);
                const Field f{blocks::piLayout()};
                for (int k = 0; k < kPiChannels; ++k) {
                    m->pulses[k] = getU16le(target, f.offset("PI计数", k));
                    m->totalPulses[k] = link::getU32le(target, f.offset("PI总计数", k));
                }
            }
            return std::vector<std::uint8_t>{};
        }
        case RequestKind::Initialise:
            // Tested first because the meter's stored copies are empty; its values are reset as
            // numbers.
            if (tableRow.page == link::PageCode::PowerMeter) {
                resetMeter(m->meter);
            } else if (calibrationRow) {
                cal->second.flash = cal->second.ram = cal->second.factory;
                if (code == 166) m->aoRawOutputs = {};
            } else {
                stored->second.ram = stored->second.flash = stored->second.factory;
                // The counters are kept outside the block, so they need clearing too; otherwise
                // the next refresh would write the old counts back.
                if (code == 167) m->pulses = m->totalPulses = {};
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadFlashBlock:
            // Calibration requests read and write the FLASH copy only; the RAM copy changes just
            // on initialisation.
            return cal->second.flash;
        case RequestKind::WriteFlashBlock:
            std::copy(data.begin(), data.end(), cal->second.flash.begin());
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadRawValues:
            return rawValues(*m, now);
        case RequestKind::WriteRawValues:
            for (int k = 0; k < kAoChannels; ++k) {
                m->aoRawOutputs[k] = getU16le(data, 2 * k);
                // The module drives the raw value; its channel block shows it as test value.
                if (hasBlock)
                    putU16le(stored->second.ram, Field{blocks::aoLayout()}.offset("测试值", k),
                             m->aoRawOutputs[k]);
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadMeterValues:
            advance(*m, now);
            return meterRecord(*m, true);
        case RequestKind::CalibrateUip:
            // The time up to now is counted with the old powers before the new ones replace them.
            advance(*m, now);
            for (int p = 0; p < 3; ++p) {
                // The data holds three groups of three floats: currents from byte 0, voltages from
                // 12 and active powers from 24, 36 bytes in all.
                m->meter.current[p] = getF32le(data, 4 * p);
                m->meter.voltage[p] = getF32le(data, 12 + 4 * p);
                m->meter.activePower[p] = getF32le(data, 24 + 4 * p);
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::CalibratePowerFactor:
            // No advance() is needed here: energies are worked out from power, voltage and
            // current, not from the power factor.
            for (int p = 0; p < 3; ++p) m->meter.powerFactor[p] = getF32le(data, 4 * p);
            return std::vector<std::uint8_t>{};
    }
    return std::nullopt;
}

// Shows the stored state without moving it on, so measured values are those of the last refresh.
// The meter's record is built without noise, and `flash` makes no difference to it. An unknown
// address or block gives an empty vector.
std::vector<std::uint8_t> ControllerModel::block(int address, std::uint8_t blockCode,
                                                 bool flash) const {
    const Module* m = find(address);
    if (!m) return {};
    const auto it = m->blocks.find(blockCode);
    if (it == m->blocks.end()) return {};
    if (blockCode == kMeterBlock) return meterRecord(*m, false);
    return flash ? it->second.flash : it->second.ram;
}

// Replaces the bytes directly. Shorter input leaves the rest of the block as it was and longer
// input is cut. Unlike a write request it also replaces the module texts and does not set the
// pulse counters, so counts put into the RAM copy of block 167 last only until the next refresh.
bool ControllerModel::setBlock(int address, std::uint8_t blockCode,
                               std::span<const std::uint8_t> bytes, bool flash) {
    Module* m = find(address);
    if (!m || blockCode == kMeterBlock) return false;
    const auto it = m->blocks.find(blockCode);
    if (it == m->blocks.end()) return false;
    std::vector<std::uint8_t>& target = flash ? it->second.flash : it->second.ram;
    std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
    return true;
}

// Gives the FLASH copy, the one that the calibration requests work on, or nothing if the module
// has no such block.
std::vector<std::uint8_t> ControllerModel::calibrationBlock(int address,
                                                            std::uint8_t blockCode) const {
    const Module* m = find(address);
    if (!m) return {};
    const auto it = m->calibration.find(blockCode);
    return it == m->calibration.end() ? std::vector<std::uint8_t>{} : it->second.flash;
}

std::vector<std::uint16_t> ControllerModel::aoRawOutputs(int address) const {
    const Module* m = find(address);
    // The calibration block marks a module with analogue outputs; any other gives an empty list
    // rather than zeros.
    if (!m || !m->calibration.count(166)) return {};
    return {m->aoRawOutputs.begin(), m->aoRawOutputs.end()};
}

}  // namespace kestrix::sim
