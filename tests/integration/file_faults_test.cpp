// Saves that cannot complete on a real full disk and in a real read-only folder: the old settings
// file and parameter file stay byte for byte, nothing else is left beside them, and the failure
// says why. Root ignores permissions, so the faults are real mounts: a tiny tmpfs filled up, a
// tmpfs remounted read-only and a read-only bind mount. The mounts are made in a mount namespace
// of the test's own (they vanish with the process whatever happens) and unmounted at the end of
// every test; without root the tests are skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "blocks/parameter_file.h"
#include "link/link_settings.h"

namespace fs = std::filesystem;
using kestrix::blocks::ParameterFile;
using kestrix::link::LinkSettings;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

enum class Fault { FullDisk, ReadOnlyTmpfs, ReadOnlyBind };

std::string name(const ::testing::TestParamInfo<Fault>& param) {
    switch (param.param) {
        case Fault::FullDisk: return "FullDisk";
        case Fault::ReadOnlyTmpfs: return "ReadOnlyTmpfs";
        case Fault::ReadOnlyBind: return "ReadOnlyBind";
    }
    return "?";
}

class FileFaults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a full or read-only file system (root "
                            "ignores permissions, so chmod cannot make the fault)";
        // A mount namespace of our own: should the test die, its mounts die with it. Where that
        // is refused, the mounts are made where we are and TearDown still removes them.
        if (::unshare(CLONE_NEWNS) == 0)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        std::string pattern = (fs::temp_directory_path() / "kestrix-file-faults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        base_ = pattern;
        dir_ = base_ / "target";
        fs::create_directory(dir_);
        if (GetParam() == Fault::ReadOnlyBind) {
            // A plain folder, seen read-only through a bind mount.
            source_ = base_ / "source";
            fs::create_directory(source_);
            mount(source_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr);
        } else {
            mount("kestrix-test", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755");
        }
    }

    void TearDown() override {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
            if (::umount2(it->c_str(), MNT_DETACH) != 0)
                ADD_FAILURE() << "cannot unmount " << *it << ": " << std::strerror(errno);
        }
        mounted_.clear();
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }

    void mount(const char* source, const char* target, const char* type, unsigned long flags,
               const char* options) {
        if (::mount(source, target, type, flags, options) != 0)
            GTEST_SKIP() << "mount refused here: " << std::strerror(errno);
        mounted_.push_back(target);
    }

    // Makes the save fail: fills the tmpfs, or makes the folder read-only.
    void breakFolder() {
        switch (GetParam()) {
            case Fault::FullDisk: {
                std::ofstream filler(dir_ / "filler", std::ios::binary);
                const std::vector<char> chunk(1024, 'x');
                for (int i = 0; i < 1024 && filler; ++i) filler.write(chunk.data(), chunk.size());
                filler.close();
                ASSERT_LT(fs::file_size(dir_ / "filler"), 1024u * 1024u) << "the disk never filled";
                break;
            }
            case Fault::ReadOnlyTmpfs:
                ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                          0)
                    << std::strerror(errno);
                break;
            case Fault::ReadOnlyBind:
                ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                          0)
                    << std::strerror(errno);
                break;
        }
    }

    // Why the save must say it failed.
    std::string reason() const {
        return std::strerror(GetParam() == Fault::FullDisk ? ENOSPC : EROFS);
    }

    fs::path base_, dir_, source_;
    std::vector<std::string> mounted_;
};

TEST_P(FileFaults, SettingsFileStaysByteForByte) {
    LinkSettings old;
    old.station = 77;
    old.setIpAddress("10.1.2.3");
    ASSERT_TRUE(kestrix::link::saveLinkSettings(old, dir_));
    const fs::path file = dir_ / kestrix::link::kLinkSettingsFileName;
    const std::string before = readAll(file);
    ASSERT_EQ(before.size(), kestrix::link::kLinkRecordSize);
    breakFolder();
    const auto names = namesIn(dir_);

    LinkSettings changed = old;
    changed.station = 3;
    changed.timeoutMs = 1234;
    std::string error;
    EXPECT_FALSE(kestrix::link::saveLinkSettings(changed, dir_, &error));
    EXPECT_NE(error.find(reason()), std::string::npos) << error;
    EXPECT_EQ(readAll(file), before);
    EXPECT_EQ(namesIn(dir_), names) << "a temporary file was left behind";
}

TEST_P(FileFaults, ParameterFileStaysByteForByte) {
    ParameterFile old;
    for (std::size_t i = 0; i < old.bytes.size(); ++i) old.bytes[i] = static_cast<std::uint8_t>(i * 31);
    const fs::path file = dir_ / kestrix::blocks::kDefaultParameterFileName;
    ASSERT_TRUE(kestrix::blocks::writeParameterFile(file, old));
    const std::string before = readAll(file);
    ASSERT_EQ(before.size(), kestrix::blocks::kParameterFileSize);
    breakFolder();
    const auto names = namesIn(dir_);

    ParameterFile changed;
    changed.bytes.fill(0x5A);
    std::string error;
    EXPECT_FALSE(kestrix::blocks::writeParameterFile(file, changed, &error));
    EXPECT_NE(error.find(reason()), std::string::npos) << error;
    EXPECT_EQ(readAll(file), before);
    EXPECT_EQ(namesIn(dir_), names) << "a temporary file was left behind";

    // The old file still loads as it was.
    ParameterFile loaded;
    EXPECT_EQ(kestrix::blocks::readParameterFile(file, loaded),
              kestrix::blocks::ParameterFileRead::Loaded);
    EXPECT_EQ(loaded.bytes, old.bytes);
}

INSTANTIATE_TEST_SUITE_P(Mounts, FileFaults,
                         ::testing::Values(Fault::FullDisk, Fault::ReadOnlyTmpfs,
                                           Fault::ReadOnlyBind),
                         name);

}  // namespace
