/*
 * Checks the parameter file, one fixed-size image that holds the system information and the blocks
 * of the pages that are stored. Data set through the block accessors is written, read back and
 * compared as raw bytes. Reading takes a file whole or not at all, and a write that fails leaves
 * the old file as it was. Each test works in a temporary folder of its own.
 */
#include "blocks/parameter_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "link/atomic_file.h"

using namespace kestrix::blocks;
using kestrix::link::PageCode;
namespace fs = std::filesystem;

namespace {

class ParameterFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-par-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ParameterFileTest, RoundTripKeepsEveryBlockAtItsOffset) {
    ParameterFile file;
    file.systemInfo()[0] = 0x11;
    // Index 199 is the last of this block's 200 bytes, which start at 12, so the value must turn
    // up at 12 + 199 = 211.
    file.block(PageCode::AiAcquisition)[199] = 0x22;
    file.block(PageCode::Pi)[0] = 0x33;
    EXPECT_TRUE(file.block(PageCode::AiCalibration).empty()) << "calibration pages are not stored";
    ASSERT_TRUE(writeParameterFile(dir_ / "a.par", file));
    // The Pi block comes last: its 88 bytes from offset 964 on end exactly at 1052.
    EXPECT_EQ(fs::file_size(dir_ / "a.par"), 1052u);

    ParameterFile loaded;
    ASSERT_EQ(readParameterFile(dir_ / "a.par", loaded), ParameterFileRead::Loaded);
    EXPECT_EQ(loaded.bytes, file.bytes);
    EXPECT_EQ(loaded.bytes[211], 0x22);
    EXPECT_EQ(loaded.bytes[964], 0x33);
}

TEST_F(ParameterFileTest, FilesOfAnyOtherSizeAreRefused) {
    // Empty, much too short, and one byte off on either side of 1052.
    for (std::size_t size : {std::size_t{0}, std::size_t{12}, std::size_t{1051}, std::size_t{1053}}) {
        std::ofstream(dir_ / "b.par", std::ios::binary) << std::string(size, 'x');
        ParameterFile loaded;
        std::size_t actual = 0;
        EXPECT_EQ(readParameterFile(dir_ / "b.par", loaded, &actual), ParameterFileRead::WrongSize);
        EXPECT_EQ(actual, size);
        EXPECT_EQ(loaded.bytes, ParameterFile{}.bytes) << "nothing of a refused file is taken";
    }
    ParameterFile loaded;
    EXPECT_EQ(readParameterFile(dir_ / "missing.par", loaded), ParameterFileRead::CannotOpen);
    // A folder, a FIFO without a writer and a device are refused before anything is read.
    fs::create_directory(dir_ / "folder.par");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.par").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.par");
    for (const char* name : {"folder.par", "fifo.par", "zero.par"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readParameterFile(dir_ / name, loaded), ParameterFileRead::NotRegular);
    }
    // A file of 100 MB reports its size and is not read whole.
    std::ofstream(dir_ / "huge.par", std::ios::binary) << std::string(kParameterFileSize, 'x');
    // Grows the file without writing the data. Its first 1052 bytes are x, so a reader that took
    // just the start of the file would change loaded.
    fs::resize_file(dir_ / "huge.par", std::size_t{100} << 20);
    std::size_t actual = 0;
    EXPECT_EQ(readParameterFile(dir_ / "huge.par", loaded, &actual), ParameterFileRead::WrongSize);
    EXPECT_EQ(actual, std::size_t{100} << 20);
    EXPECT_EQ(loaded.bytes, ParameterFile{}.bytes);
}

TEST_F(ParameterFileTest, FailedSaveLeavesTheOldFile) {
    ParameterFile old;
    old.bytes.fill(0x5A);
    ASSERT_TRUE(writeParameterFile(dir_ / "c.par", old));
    // A directory where the temporary file would have to go cannot be written to.
    std::string error;
    kestrix::link::AtomicWriteFailure failure{};
    EXPECT_FALSE(
        writeParameterFile(dir_ / "no-such-folder" / "c.par", ParameterFile{}, &error, &failure));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(failure, kestrix::link::AtomicWriteFailure::CannotCreate);
    // The target is a folder: the rename fails, the temporary file is removed.
    fs::create_directory(dir_ / "d.par");
    // A file cannot be renamed over a folder, so this fails at the last step, when the temporary
    // file already exists; the count below leaves room for just c.par and d.par.
    EXPECT_FALSE(writeParameterFile(dir_ / "d.par", ParameterFile{}, &error, &failure));
    EXPECT_EQ(failure, kestrix::link::AtomicWriteFailure::CannotReplace);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
    ParameterFile reread;
    ASSERT_EQ(readParameterFile(dir_ / "c.par", reread), ParameterFileRead::Loaded);
    EXPECT_EQ(reread.bytes, old.bytes);
}

}  // namespace
