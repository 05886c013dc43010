#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "link/atomic_file.h"
#include "link/frame.h"

// The parameter file (".par"): the system info block and the seven module blocks, concatenated
// without header, 1052 bytes.
namespace kestrix::blocks {

constexpr std::size_t kParameterFileSize = 1052;
inline constexpr const char* kDefaultParameterFileName = "EKestrixs.par";

struct ParameterFileBlock {
    std::optional<link::PageCode> page;  // empty: the system info block
    int offset;
    int size;
};

// The eight blocks in file order: system, AI acquisition, AI engineering, RTD calibration,
// RTD acquisition, RTD engineering, AO, PI.
std::span<const ParameterFileBlock> parameterFileBlocks();

struct ParameterFile {
    std::array<std::uint8_t, kParameterFileSize> bytes{};

    std::span<std::uint8_t> systemInfo();
    std::span<const std::uint8_t> systemInfo() const;
    // The block of a module page; empty for a page that is not in the file.
    std::span<std::uint8_t> block(link::PageCode page);
    std::span<const std::uint8_t> block(link::PageCode page) const;
};

enum class ParameterFileRead {
    Loaded,
    CannotOpen,
    WrongSize,   // not exactly 1052 bytes: refused whole
    NotRegular,  // a folder, device, FIFO or socket: never read
};

// Reads no more than one byte beyond the format, whatever the file's size; `actualSize` gets
// the size the system reports.
ParameterFileRead readParameterFile(const std::filesystem::path& path, ParameterFile& out,
                                    std::size_t* actualSize = nullptr);

// Whole or not at all (temporary file beside the target, renamed over it).
bool writeParameterFile(const std::filesystem::path& path, const ParameterFile& file,
                        std::string* error = nullptr,
                        link::AtomicWriteFailure* failure = nullptr);

}  // namespace kestrix::blocks
