/*
 * Makes one temporary folder per process on the first call, hands out the same path from then on,
 * and replaces whole files with the bytes given. Failures abort.
 */
#pragma once

// A fresh folder for the files a fuzzer writes, removed when the fuzzer ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrix::fuzz {

inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrix-fuzz-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so the pattern itself holds the folder's real
        // name afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::uint8_t* data,
                      std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
}

}  // namespace kestrix::fuzz
