/*
 * Finds the blocks of a parameter file held in memory and moves the whole image to and from disk.
 * One table of offsets and sizes drives the lookup: both block() overloads search it and cut a
 * view out of the bytes, so a write through a mutable view changes what writeParameterFile later
 * stores. A view lives no longer than the ParameterFile it came from.
 */
#include "blocks/parameter_file.h"

#include <algorithm>

#include "link/atomic_file.h"
#include "link/regular_file.h"

namespace kestrix::blocks {
namespace {

using link::PageCode;

// Each offset is the sum of the sizes before it: 12 + 200 = 212, and the last block ends at 964 +
// 88 = 1052, the file size. Changing one size shifts every later row.
constexpr std::array<ParameterFileBlock, 8> kBlocks{{
    {std::nullopt, 0, 12},
    {PageCode::AiAcquisition, 12, 200},
    {PageCode::AiEngineering, 212, 152},
    {PageCode::RtdCalibration, 364, 156},
    {PageCode::RtdAcquisition, 520, 140},
    {PageCode::RtdEngineering, 660, 180},
    {PageCode::Ao, 840, 124},
    {PageCode::Pi, 964, 88},
}};

const ParameterFileBlock* find(std::optional<PageCode> page) {
    for (const auto& b : kBlocks) {
        if (b.page == page) return &b;
    }
    return nullptr;
}

}  // namespace

std::span<const ParameterFileBlock> parameterFileBlocks() { return kBlocks; }

std::span<std::uint8_t> ParameterFile::systemInfo() { return std::span(bytes).first(12); }
std::span<const std::uint8_t> ParameterFile::systemInfo() const {
    return std::span(bytes).first(12);
}

std::span<std::uint8_t> ParameterFile::block(PageCode page) {
    const ParameterFileBlock* b = find(page);
    if (!b) return {};
    return std::span(bytes).subspan(static_cast<std::size_t>(b->offset),
                                    static_cast<std::size_t>(b->size));
}

std::span<const std::uint8_t> ParameterFile::block(PageCode page) const {
    const ParameterFileBlock* b = find(page);
    if (!b) return {};
    return std::span(bytes).subspan(static_cast<std::size_t>(b->offset),
                                    static_cast<std::size_t>(b->size));
}

ParameterFileRead readParameterFile(const std::filesystem::path& path, ParameterFile& out,
                                    std::size_t* actualSize) {
    std::string content;
    // The extra byte lets a longer file show up as 1053 bytes read instead of passing as a full
    // one.
    const link::FileRead read = link::readRegularFile(path, kParameterFileSize + 1, content);
    switch (read.result) {
        case link::FileReadResult::Read: break;
        case link::FileReadResult::NotRegular: return ParameterFileRead::NotRegular;
        case link::FileReadResult::Missing:
        case link::FileReadResult::Unreadable: return ParameterFileRead::CannotOpen;
    }
    // Set for a wrong size too, but left untouched when the file could not be read.
    if (actualSize) *actualSize = static_cast<std::size_t>(read.size);
    if (content.size() != kParameterFileSize || read.size != kParameterFileSize)
        return ParameterFileRead::WrongSize;
    // Reached only with exactly 1052 bytes, so the copy fits and `out` keeps its old contents on
    // every failure.
    std::copy(content.begin(), content.end(), out.bytes.begin());
    return ParameterFileRead::Loaded;
}

bool writeParameterFile(const std::filesystem::path& path, const ParameterFile& file,
                        std::string* error, link::AtomicWriteFailure* failure) {
    return link::writeFileAtomically(path, file.bytes, error, failure);
}

}  // namespace kestrix::blocks
