#include "sim/controller_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "blocks/block_layout.h"
#include "link/bytes.h"

namespace kestrix::sim {
namespace {

using link::GetF32le;
using link::GetU16le;
using link::PutF32le;
using link::PutU16le;
using link::PutU32le;
using link::RequestKind;

// Module texts in GBK, as the modules supply them. The RTD text fills its 24-byte field.
struct ModuleTexts {
    std::string_view first, second;
};
constexpr ModuleTexts kAiTexts{
    "\xC4\xA3\xC4\xE2\xC1\xBF\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9",  // 模拟量输入模块
    "\xB0\xCB\xCD\xA8\xB5\xC0 V2.1"};                              // 八通道 V2.1
constexpr ModuleTexts kRtdTexts{
    "\xC8\xC8\xB5\xE7\xD7\xE8\xCE\xC2\xB6\xC8\xB2\xC9\xBC\xAF\xC4\xA3\xBF\xE9RTD-05",  // 热电阻温度采集模块RTD-05
    "\xCE\xE5\xCD\xA8\xB5\xC0 V1.3"};  // 五通道 V1.3
constexpr ModuleTexts kAoTexts{
    "\xC4\xA3\xC4\xE2\xC1\xBF\xCA\xE4\xB3\xF6\xC4\xA3\xBF\xE9",  // 模拟量输出模块
    "\xCB\xC4\xCD\xA8\xB5\xC0 V1.0"};                              // 四通道 V1.0
constexpr ModuleTexts kPiTexts{
    "\xC2\xF6\xB3\xE5\xCA\xE4\xC8\xEB\xC4\xA3\xBF\xE9",  // 脉冲输入模块
    "\xCB\xC4\xCD\xA8\xB5\xC0 V1.1"};                      // 四通道 V1.1
constexpr std::string_view kVersion = "RTU-1.53";

constexpr int kAiChannels = 8, kRtdChannels = 5, kAoChannels = 4, kPiChannels = 4;
constexpr std::array<double, kPiChannels> kPulseRate{1.0, 2.5, 10.0, 0.2};  // per second

constexpr std::uint8_t kSystemInfoBlock = 1, kMeterBlock = 169;

int BlockSizeOf(link::PageCode page, RequestKind kind) {
    return link::FindRequest(page, kind)->expectedAnswerLength - link::kAcknowledgeLength;
}
int AiCalibrationSize() {
    return BlockSizeOf(link::PageCode::AiCalibration, RequestKind::ReadFlashBlock);
}
int AoCalibrationSize() {
    return BlockSizeOf(link::PageCode::AoCalibration, RequestKind::ReadFlashBlock);
}
int MeterRecordSize() {
    return BlockSizeOf(link::PageCode::PowerMeter, RequestKind::ReadMeterValues);
}
int RawValuesSize() { return BlockSizeOf(link::PageCode::AiCalibration, RequestKind::ReadRawValues); }

const blocks::PageLayout* LayoutOfBlock(std::uint8_t blockCode) {
    for (const blocks::PageLayout* l : blocks::ModulePageLayouts()) {
        if (l->blockCode == blockCode) return l;
    }
    return nullptr;
}

bool Holds(ModuleType slot, ModuleType t) { return slot == ModuleType::All || slot == t; }

bool IsCalibrationPage(link::PageCode page) {
    return page == link::PageCode::AiCalibration || page == link::PageCode::AoCalibration;
}

std::uint16_t ToU16(double v) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}

double Fraction(double value, double low, double high) {
    if (!(high != low) || !std::isfinite(value)) return 0.0;
    return std::clamp((value - low) / (high - low), 0.0, 1.0);
}

void PutTexts(std::vector<std::uint8_t>& block, int offset, const ModuleTexts& texts) {
    std::memcpy(block.data() + offset, texts.first.data(),
                std::min<std::size_t>(texts.first.size(), blocks::kFirstModuleTextLength));
    std::memcpy(block.data() + offset + blocks::kFirstModuleTextLength, texts.second.data(),
                std::min<std::size_t>(texts.second.size(), blocks::kSecondModuleTextLength));
}

// The AI input hardware: raw counts at 4 mA and at 20 mA.
double AiRawAt(int channel, double milliamps) {
    const double low = 13100 + 11 * channel, high = 62300 - 13 * channel;
    return low + (milliamps - 4.0) / 16.0 * (high - low);
}

std::vector<std::uint8_t> FactoryBlock(std::uint8_t code) {
    const blocks::PageLayout* layout = LayoutOfBlock(code);
    std::vector<std::uint8_t> b(layout ? layout->blockSize : blocks::kSystemInfoBlockSize, 0);
    switch (code) {
        case kSystemInfoBlock:
            PutU16le(b, blocks::kSystemInfoStatusOffset, 1);
            PutU16le(b, blocks::kSystemInfoErrorOffset, 0);
            std::memcpy(b.data() + blocks::kSystemInfoVersionOffset, kVersion.data(),
                        blocks::kSystemInfoVersionLength);
            return b;
        case 161:
            for (int k = 0; k < kAiChannels; ++k) {
                PutU16le(b, 0 + 2 * k, ToU16(AiRawAt(k, 4.0)));
                PutU16le(b, 16 + 2 * k, ToU16(AiRawAt(k, 20.0)));
                PutF32le(b, 32 + 4 * k, 20.0f);
                PutF32le(b, 64 + 4 * k, 4.0f);
            }
            PutTexts(b, layout->moduleTextOffset, kAiTexts);
            break;
        case 162:
            for (int k = 0; k < kAiChannels; ++k) {
                PutF32le(b, 0 + 4 * k, 100.0f);
                PutF32le(b, 32 + 4 * k, 0.0f);
            }
            PutTexts(b, layout->moduleTextOffset, kAiTexts);
            break;
        case 163:
            for (int k = 0; k < kRtdChannels; ++k) {
                PutU16le(b, 0 + 2 * k, static_cast<std::uint16_t>(2000 + 5 * k));
                PutU16le(b, 10 + 2 * k, static_cast<std::uint16_t>(60000 - 7 * k));
                PutF32le(b, 20 + 4 * k, 180.0f);
                PutF32le(b, 40 + 4 * k, 80.0f);
                PutF32le(b, 60 + 4 * k, 200.0f);
                PutF32le(b, 80 + 4 * k, -50.0f);
            }
            PutTexts(b, layout->moduleTextOffset, kRtdTexts);
            break;
        case 164:
            for (int k = 0; k < kRtdChannels; ++k) {
                PutF32le(b, 0 + 4 * k, 200.0f);
                PutF32le(b, 20 + 4 * k, -50.0f);
            }
            PutTexts(b, layout->moduleTextOffset, kRtdTexts);
            break;
        case 165:
            for (int k = 0; k < kRtdChannels; ++k) {
                PutF32le(b, 0 + 4 * k, 200.0f);
                PutF32le(b, 20 + 4 * k, -50.0f);
                PutF32le(b, 40 + 4 * k, 180.0f);
                PutF32le(b, 60 + 4 * k, 80.0f);
            }
            PutTexts(b, layout->moduleTextOffset, kRtdTexts);
            break;
        case 166:
            PutU16le(b, blocks::kAoOutputModeOffset,
                     static_cast<std::uint16_t>(blocks::AoOutputMode::Current));
            for (int k = 0; k < kAoChannels; ++k) {
                PutU16le(b, 4 + 2 * k, 13000);
                PutU16le(b, 12 + 2 * k, 65000);
                PutF32le(b, 20 + 4 * k, 4.0f);
                PutF32le(b, 36 + 4 * k, 20.0f);
                PutF32le(b, 68 + 4 * k, static_cast<float>(4 + 4 * k));
            }
            PutTexts(b, layout->moduleTextOffset, kAoTexts);
            break;
        case 167:
            PutTexts(b, layout->moduleTextOffset, kPiTexts);
            break;
        default: break;
    }
    return b;
}

std::vector<std::uint8_t> FactoryCalibration(std::uint8_t code) {
    constexpr int kRecord = 32;
    if (code == 161) {
        std::vector<std::uint8_t> b(AiCalibrationSize(), 0);
        for (int k = 0; k < kAiChannels; ++k) {
            const int r = kRecord * k;
            PutU16le(b, r + 2, 10);
            PutU16le(b, r + 4, 10000);
            PutU16le(b, r + 6, 50000);
            PutU16le(b, r + 8, ToU16(AiRawAt(k, 4.0)));
            PutU16le(b, r + 10, ToU16(AiRawAt(k, 20.0)));
            PutF32le(b, r + 12, 4.0f);
            PutF32le(b, r + 16, 20.0f);
            PutF32le(b, r + 20, 3.5f);
            PutF32le(b, r + 24, 22.5f);
        }
        return b;
    }
    std::vector<std::uint8_t> b(AoCalibrationSize(), 0);
    for (int k = 0; k < kAoChannels; ++k) {
        const int r = kRecord * k;
        PutU16le(b, r + 4, 10000);
        PutU16le(b, r + 6, 50000);
        PutU16le(b, r + 8, 13000);
        PutU16le(b, r + 10, 65000);
        PutF32le(b, r + 12, 4.0f);
        PutF32le(b, r + 16, 20.0f);
    }
    return b;
}

ControllerModel::Stored MakeStored(std::vector<std::uint8_t> factory) {
    return {factory, factory, std::move(factory)};
}

}  // namespace

namespace {
void ResetMeter(auto& meter) {
    meter.current = {5.0f, 5.1f, 4.9f};
    meter.voltage = {220.0f, 221.0f, 219.5f};
    meter.powerFactor = {0.95f, 0.93f, 0.97f};
    for (int p = 0; p < 3; ++p) {
        meter.activePower[p] = meter.voltage[p] * meter.current[p] * meter.powerFactor[p] / 1000.0f;
    }
    meter.activeEnergy = {};
    meter.reactiveEnergy = {};
}
}  // namespace

ControllerModel::ControllerModel(const ModuleMap& map) : start_(Clock::now()) {
    for (const ModuleSlot& slot : map.slots) {
        Module m;
        m.slot = slot;
        m.lastAdvance = start_;
        const ModuleType t = slot.type;
        if (Holds(t, ModuleType::Controller)) {
            m.blocks[kSystemInfoBlock] = MakeStored(FactoryBlock(kSystemInfoBlock));
            m.blocks[kMeterBlock] = {};
        }
        if (Holds(t, ModuleType::Ai)) {
            for (std::uint8_t code : {std::uint8_t{161}, std::uint8_t{162}}) m.blocks[code] = MakeStored(FactoryBlock(code));
            m.calibration[161] = MakeStored(FactoryCalibration(161));
        }
        if (Holds(t, ModuleType::Rtd)) {
            for (std::uint8_t code : {std::uint8_t{163}, std::uint8_t{164}, std::uint8_t{165}})
                m.blocks[code] = MakeStored(FactoryBlock(code));
        }
        if (Holds(t, ModuleType::Ao)) {
            m.blocks[166] = MakeStored(FactoryBlock(166));
            m.calibration[166] = MakeStored(FactoryCalibration(166));
        }
        if (Holds(t, ModuleType::Pi)) m.blocks[167] = MakeStored(FactoryBlock(167));
        ResetMeter(m.meter);
        modules_[slot.address] = std::move(m);
    }
}

ControllerModel::Module* ControllerModel::Find(int address) {
    const auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}
const ControllerModel::Module* ControllerModel::Find(int address) const {
    const auto it = modules_.find(address);
    return it == modules_.end() ? nullptr : &it->second;
}

double ControllerModel::Noise(double amplitude) const {
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    return d(random_);
}

void ControllerModel::Advance(Module& m, Clock::time_point now) {
    const double dt = std::chrono::duration<double>(now - m.lastAdvance).count();
    if (dt <= 0) return;
    m.lastAdvance = now;
    for (int k = 0; k < kPiChannels; ++k) {
        m.pulses[k] += kPulseRate[k] * dt;
        m.totalPulses[k] += kPulseRate[k] * dt;
    }
    for (int p = 0; p < 3; ++p) {
        if (phaseLossMask_ & (1u << p)) continue;
        const double active = m.meter.activePower[p];
        const double apparent = m.meter.voltage[p] * m.meter.current[p] / 1000.0;
        const double reactive = std::sqrt(std::max(0.0, apparent * apparent - active * active));
        m.meter.activeEnergy[p] += active * dt / 3600.0;
        m.meter.reactiveEnergy[p] += reactive * dt / 3600.0;
    }
}

// Writes the moving values of one RAM block from the simulated inputs.
void ControllerModel::Refresh(Module& m, std::uint8_t code, Clock::time_point now) {
    Advance(m, now);
    const auto it = m.blocks.find(code);
    if (it == m.blocks.end()) return;
    std::vector<std::uint8_t>& b = it->second.ram;
    const double t = std::chrono::duration<double>(now - start_).count();

    auto aiCurrent = [&](int k) { return 4.0 + 2.0 * k + 0.5 * std::sin(t / 5.0 + k); };
    auto rtdTemperature = [&](int k) {
        return 20.0 + 15.0 * k + 2.0 * std::sin(t / 7.0 + k) + Noise(0.05);
    };
    auto resistanceOf = [](double celsius) { return 100.0 * (1.0 + 0.00385 * celsius); };
    // The resistance range of the RTD calibration block, where the module has one.
    auto resistanceRange = [&](int k) {
        const auto cal = m.blocks.find(163);
        if (cal == m.blocks.end()) return std::pair<double, double>{80.0, 180.0};
        return std::pair<double, double>{GetF32le(cal->second.ram, 40 + 4 * k),
                                         GetF32le(cal->second.ram, 20 + 4 * k)};
    };

    switch (code) {
        case 161:
        case 162: {
            const auto acq = m.blocks.find(161);
            if (acq == m.blocks.end()) break;
            std::vector<std::uint8_t>& a = acq->second.ram;
            for (int k = 0; k < kAiChannels; ++k) {
                const double raw = AiRawAt(k, aiCurrent(k)) + Noise(3.0);
                const double zero = GetU16le(a, 2 * k), full = GetU16le(a, 16 + 2 * k);
                const double max = GetF32le(a, 32 + 4 * k), min = GetF32le(a, 64 + 4 * k);
                const double current = min + Fraction(raw, zero, full) * (max - min);
                const double fraction = Fraction(current, min, max);
                if (code == 161) {
                    PutU16le(a, 96 + 2 * k, ToU16(raw));
                    PutF32le(a, 112 + 4 * k, static_cast<float>(current));
                    PutU16le(a, 144 + 2 * k, ToU16(fraction * 10000.0));
                } else {
                    const double engMax = GetF32le(b, 4 * k), engMin = GetF32le(b, 32 + 4 * k);
                    PutF32le(b, 64 + 4 * k,
                             static_cast<float>(engMin + fraction * (engMax - engMin)));
                    PutU16le(b, 96 + 2 * k, ToU16(fraction * 10000.0));
                }
            }
            break;
        }
        case 163:
            for (int k = 0; k < kRtdChannels; ++k) {
                const auto [rMin, rMax] = resistanceRange(k);
                const double zero = GetU16le(b, 2 * k), full = GetU16le(b, 10 + 2 * k);
                const double f = Fraction(resistanceOf(rtdTemperature(k)), rMin, rMax);
                PutU16le(b, 104 + 2 * k, ToU16(zero + f * (full - zero) + Noise(3.0)));
            }
            break;
        case 164:
            for (int k = 0; k < kRtdChannels; ++k) {
                const double temp = rtdTemperature(k), res = resistanceOf(temp);
                const auto [rMin, rMax] = resistanceRange(k);
                PutF32le(b, 40 + 4 * k, static_cast<float>(temp));
                PutF32le(b, 60 + 4 * k, static_cast<float>(res));
                PutU16le(b, 80 + 2 * k,
                         ToU16(Fraction(temp, GetF32le(b, 20 + 4 * k), GetF32le(b, 4 * k)) *
                               10000.0));
                PutU16le(b, 90 + 2 * k, ToU16(Fraction(res, rMin, rMax) * 10000.0));
            }
            break;
        case 165:
            for (int k = 0; k < kRtdChannels; ++k) {
                const double temp = rtdTemperature(k), res = resistanceOf(temp);
                PutF32le(b, 80 + 4 * k, static_cast<float>(temp));
                PutF32le(b, 100 + 4 * k, static_cast<float>(res));
                PutU16le(b, 120 + 2 * k,
                         ToU16(Fraction(temp, GetF32le(b, 20 + 4 * k), GetF32le(b, 4 * k)) *
                               10000.0));
                PutU16le(b, 130 + 2 * k,
                         ToU16(Fraction(res, GetF32le(b, 60 + 4 * k), GetF32le(b, 40 + 4 * k)) *
                               10000.0));
            }
            break;
        case 166: {
            const auto mode = static_cast<blocks::AoOutputMode>(GetU16le(b, 0));
            for (int k = 0; k < kAoChannels; ++k) {
                const double min = GetF32le(b, 20 + 4 * k), max = GetF32le(b, 36 + 4 * k);
                const double zero = GetU16le(b, 4 + 2 * k), full = GetU16le(b, 12 + 2 * k);
                double current = GetF32le(b, 68 + 4 * k);
                if (mode == blocks::AoOutputMode::Processed) {
                    current = min + GetU16le(b, 60 + 2 * k) / 10000.0 * (max - min);
                } else if (mode == blocks::AoOutputMode::Calibration) {
                    current = min + Fraction(GetU16le(b, 52 + 2 * k), zero, full) * (max - min);
                }
                PutF32le(b, 68 + 4 * k, static_cast<float>(current));
                PutU16le(b, 60 + 2 * k, ToU16(Fraction(current, min, max) * 10000.0));
            }
            break;
        }
        case 167:
            for (int k = 0; k < kPiChannels; ++k) {
                if (GetU16le(b, 24 + 2 * k) != 0) {  // clear flag: counts to 0, flag back to 0
                    m.pulses[k] = m.totalPulses[k] = 0;
                    PutU16le(b, 24 + 2 * k, 0);
                }
                PutU16le(b, 2 * k, static_cast<std::uint16_t>(
                                       static_cast<std::uint64_t>(m.pulses[k]) & 0xFFFFu));
                PutU32le(b, 8 + 4 * k, static_cast<std::uint32_t>(
                                           static_cast<std::uint64_t>(m.totalPulses[k])));
            }
            break;
        default: break;
    }
}

std::vector<std::uint8_t> ControllerModel::RawValues(Module& m, Clock::time_point now) {
    if (aiPoint_ == AiInputPoint::Alternate) {
        if (m.rawReadSeen && now - m.lastRawRead > std::chrono::seconds(2))
            m.rawAtUpper = !m.rawAtUpper;
    } else {
        m.rawAtUpper = aiPoint_ == AiInputPoint::Upper;
    }
    m.rawReadSeen = true;
    m.lastRawRead = now;
    const std::vector<std::uint8_t>& cal = m.calibration[161].flash;
    std::vector<std::uint8_t> raw(RawValuesSize(), 0);
    for (int k = 0; k < kAiChannels; ++k) {
        const double point = GetF32le(cal, 32 * k + (m.rawAtUpper ? 16 : 12));
        const double milliamps = std::isfinite(point) ? std::clamp(point, -100.0, 100.0) : 0.0;
        PutU16le(raw, 2 * k, ToU16(AiRawAt(k, milliamps) + Noise(4.0)));
    }
    return raw;
}

std::vector<std::uint8_t> ControllerModel::MeterRecord(const Module& m, bool noisy) const {
    std::vector<std::uint8_t> r(MeterRecordSize(), 0);
    auto noise = [&](double amplitude) { return noisy ? Noise(amplitude) : 0.0; };
    const Meter& mt = m.meter;
    std::array<double, 3> i{}, u{}, p{}, q{}, s{}, pf{};
    for (int ph = 0; ph < 3; ++ph) {
        if (phaseLossMask_ & (1u << ph)) continue;
        i[ph] = mt.current[ph] * (1.0 + noise(0.002));
        u[ph] = mt.voltage[ph] * (1.0 + noise(0.001));
        p[ph] = mt.activePower[ph] * (1.0 + noise(0.002));
        pf[ph] = mt.powerFactor[ph];
        s[ph] = pf[ph] > 0.01 ? p[ph] / pf[ph] : u[ph] * i[ph] / 1000.0;
        q[ph] = std::sqrt(std::max(0.0, s[ph] * s[ph] - p[ph] * p[ph]));
    }
    const double pTotal = p[0] + p[1] + p[2], qTotal = q[0] + q[1] + q[2],
                 sTotal = s[0] + s[1] + s[2];
    auto put = [&](int offset, double v) { PutF32le(r, offset, static_cast<float>(v)); };
    for (int ph = 0; ph < 3; ++ph) {
        put(0 + 4 * ph, i[ph]);
        put(12 + 4 * ph, u[ph]);
        put(48 + 4 * ph, p[ph]);
        put(60 + 4 * ph, q[ph]);
        put(72 + 4 * ph, s[ph]);
        put(84 + 4 * ph, pf[ph]);
        put(96 + 4 * ph, mt.activeEnergy[ph]);
        put(108 + 4 * ph, mt.reactiveEnergy[ph]);
    }
    put(24, pTotal);
    put(28, qTotal);
    put(32, sTotal);
    put(36, 50.0 + noise(0.02));
    put(40, sTotal > 0 ? pTotal / sTotal : 0.0);
    PutU32le(r, 44, phaseLossMask_);
    put(120, mt.activeEnergy[0] + mt.activeEnergy[1] + mt.activeEnergy[2]);
    put(124, mt.reactiveEnergy[0] + mt.reactiveEnergy[1] + mt.reactiveEnergy[2]);
    return r;
}

std::optional<std::vector<std::uint8_t>> ControllerModel::Handle(
    int address, const link::RequestSpec& spec, std::uint8_t command,
    std::span<const std::uint8_t> data, Clock::time_point now) {
    Module* m = Find(address);
    if (!m) return std::nullopt;
    const std::uint8_t code = spec.blockCode;
    const bool calibrationRow = IsCalibrationPage(spec.page);
    const auto stored = m->blocks.find(code);
    const bool hasBlock = stored != m->blocks.end();
    const auto cal = m->calibration.find(code);
    const bool hasCalibration = cal != m->calibration.end();
    if (calibrationRow ? !hasCalibration : !hasBlock) return std::nullopt;

    switch (spec.kind) {
        case RequestKind::ReadSystemInfo: return stored->second.ram;
        case RequestKind::Read: {
            if (command != spec.command) return stored->second.flash;
            Refresh(*m, code, now);
            std::vector<std::uint8_t> answer = stored->second.ram;
            if (code == 167) {  // clear-after-read flag: the counts start again from 0
                for (int k = 0; k < kPiChannels; ++k) {
                    if (GetU16le(stored->second.ram, 32 + 2 * k) != 0) m->pulses[k] = 0;
                }
            }
            return answer;
        }
        case RequestKind::Write: {
            std::vector<std::uint8_t>& target =
                command == spec.command ? stored->second.ram : stored->second.flash;
            // The module texts are the module's own: a write does not change them.
            const blocks::PageLayout* layout = LayoutOfBlock(code);
            const auto texts = target.begin() + layout->moduleTextOffset;
            const std::vector<std::uint8_t> keptTexts(
                texts, texts + blocks::kFirstModuleTextLength + blocks::kSecondModuleTextLength);
            std::copy(data.begin(), data.end(), target.begin());
            std::copy(keptTexts.begin(), keptTexts.end(),
                      target.begin() + layout->moduleTextOffset);
            if (code == 167 && command == spec.command) {  // written counts set the counters
                Advance(*m, now);
                for (int k = 0; k < kPiChannels; ++k) {
                    m->pulses[k] = GetU16le(target, 2 * k);
                    m->totalPulses[k] = link::GetU32le(target, 8 + 4 * k);
                }
            }
            return std::vector<std::uint8_t>{};
        }
        case RequestKind::Initialise:
            if (spec.page == link::PageCode::PowerMeter) {
                ResetMeter(m->meter);
            } else if (calibrationRow) {
                cal->second.flash = cal->second.ram = cal->second.factory;
                if (code == 166) m->aoRawOutputs = {};
            } else {
                stored->second.ram = stored->second.flash = stored->second.factory;
                if (code == 167) m->pulses = m->totalPulses = {};
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadFlashBlock: return cal->second.flash;
        case RequestKind::WriteFlashBlock:
            std::copy(data.begin(), data.end(), cal->second.flash.begin());
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadRawValues: return RawValues(*m, now);
        case RequestKind::WriteRawValues:
            for (int k = 0; k < kAoChannels; ++k) {
                m->aoRawOutputs[k] = GetU16le(data, 2 * k);
                // The module drives the raw value; its channel block shows it as test value.
                if (hasBlock) PutU16le(stored->second.ram, 52 + 2 * k, m->aoRawOutputs[k]);
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::ReadMeterValues:
            Advance(*m, now);
            return MeterRecord(*m, true);
        case RequestKind::CalibrateUip:
            Advance(*m, now);
            for (int p = 0; p < 3; ++p) {
                m->meter.current[p] = GetF32le(data, 4 * p);
                m->meter.voltage[p] = GetF32le(data, 12 + 4 * p);
                m->meter.activePower[p] = GetF32le(data, 24 + 4 * p);
            }
            return std::vector<std::uint8_t>{};
        case RequestKind::CalibratePowerFactor:
            for (int p = 0; p < 3; ++p) m->meter.powerFactor[p] = GetF32le(data, 4 * p);
            return std::vector<std::uint8_t>{};
    }
    return std::nullopt;
}

std::vector<std::uint8_t> ControllerModel::Block(int address, std::uint8_t blockCode,
                                                 bool flash) const {
    const Module* m = Find(address);
    if (!m) return {};
    const auto it = m->blocks.find(blockCode);
    if (it == m->blocks.end()) return {};
    if (blockCode == kMeterBlock) return MeterRecord(*m, false);
    return flash ? it->second.flash : it->second.ram;
}

bool ControllerModel::SetBlock(int address, std::uint8_t blockCode,
                               std::span<const std::uint8_t> bytes, bool flash) {
    Module* m = Find(address);
    if (!m || blockCode == kMeterBlock) return false;
    const auto it = m->blocks.find(blockCode);
    if (it == m->blocks.end()) return false;
    std::vector<std::uint8_t>& target = flash ? it->second.flash : it->second.ram;
    std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
    return true;
}

std::vector<std::uint8_t> ControllerModel::CalibrationBlock(int address,
                                                            std::uint8_t blockCode) const {
    const Module* m = Find(address);
    if (!m) return {};
    const auto it = m->calibration.find(blockCode);
    return it == m->calibration.end() ? std::vector<std::uint8_t>{} : it->second.flash;
}

std::vector<std::uint16_t> ControllerModel::AoRawOutputs(int address) const {
    const Module* m = Find(address);
    if (!m || !m->calibration.count(166)) return {};
    return {m->aoRawOutputs.begin(), m->aoRawOutputs.end()};
}

}  // namespace kestrix::sim
