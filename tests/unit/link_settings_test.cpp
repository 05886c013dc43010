/*
 * Checks the link settings from the record in memory, through its files, to the texts that are
 * displayed. There are two files: the own record, loaded and saved here, and an imported one that
 * is only loaded. Loading changes a LinkSettings object in place, so tests compare its encoded
 * image before and after to show that a refused file left it alone. Saving goes through a
 * temporary file beside the target, and the tests disturb it with killed processes, a file-size
 * limit, a missing folder and read-only files.
 */
#include "link/link_settings.h"

#include <gtest/gtest.h>
#include <array>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/atomic_file.h"

using namespace kestrix::link;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own, so that counting the folder's entries shows any file
// that a save left behind.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-settings-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    // Writes at most count bytes of any byte container with data() and size(). The default count
    // is the largest size_t, so min() picks the whole container; a smaller count makes a truncated
    // file.
    template <typename Bytes>
    void putFile(const char* name, const Bytes& bytes, std::size_t count = ~std::size_t{0}) {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(std::min(count, bytes.size())));
    }
    std::string fileText(const char* name) {
        std::string s;
        readWholeFile(dir_ / name, s);
        return s;
    }
    fs::path dir_;
};

TEST(LinkSettingsRecord, ByteLayoutIsExact) {
    LinkSettings s;
    s.useTcp = 1;
    // Four different bytes show the byte order: the lowest, 0x04, lands at offset 4 and the
    // highest, 0x01, at offset 7.
    s.station = 0x01020304;
    s.moduleAddress = 7;
    s.intervalMs = 500;
    s.comPort = 3;
    s.baudRate = 19200;
    s.dataBits = 7;
    s.stopBitsCode = 2;
    s.parityCode = 1;
    s.importedByte = 0x11;
    s.importedWord = 0x2233;
    s.timeoutMs = 3000;
    s.setIpAddress("192.168.0.7");
    s.tcpPort = 0x1F90;
    s.keepAlivePeriodMs = 100;
    const auto b = s.encode();
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[8], 7);
    EXPECT_EQ(b[12] | (b[13] << 8), 500);
    EXPECT_EQ(b[16], 3);
    EXPECT_EQ(b[20] | (b[21] << 8), 19200);
    EXPECT_EQ(b[24], 7);
    EXPECT_EQ(b[28], 2);
    EXPECT_EQ(b[32], 1);
    EXPECT_EQ(b[36], 0x11);
    EXPECT_EQ(b[40] | (b[41] << 8), 0x2233);
    EXPECT_EQ(b[44] | (b[45] << 8), 3000);
    // The text starts at 48 and its 11 characters end at 58, followed by a zero. Its length is
    // stored separately at 64, so the text cannot run past offset 63.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[48]), 11), "192.168.0.7");
    EXPECT_EQ(b[59], 0);
    EXPECT_EQ(b[64], 11);
    EXPECT_EQ(b[68], 0x90);
    EXPECT_EQ(b[69], 0x1F);
    EXPECT_EQ(b[72], 100);
    EXPECT_EQ(LinkSettings::decode(b).encode(), b);
}

TEST(LinkSettingsRecord, ShorterAddressReplacesLongerOne) {
    LinkSettings s;
    s.setIpAddress("192.168.100.200");
    // Were the old length of 15 and the old tail kept, this would read back as 10.0.0.5100.200.
    s.setIpAddress("10.0.0.5");
    EXPECT_EQ(s.ipAddress(), "10.0.0.5");
}

TEST(LinkSettingsRecord, AddressIsOnlyTheStoredLength) {
    LinkSettings s;
    s.setIpAddress("10.0.0.55");
    s.ipTextLength = 7;
    EXPECT_EQ(s.ipAddress(), "10.0.0.");
    s.ipTextLength = 400;  // a damaged length never reads past the field
    EXPECT_EQ(s.ipAddress(), "10.0.0.55");
}

TEST_F(SettingsFiles, ImportedSerialRecord) {
    putFile(kImportedSettingsFileName, encodeImportedSerial(9, 4, 38400, 7, 2, 2));
    LinkSettings s;
    s.timeoutMs = 5000;
    ASSERT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.useTcp, 0);
    EXPECT_EQ(s.station, 9);
    EXPECT_EQ(s.comPort, 4);
    EXPECT_EQ(s.baudRate, 38400);
    EXPECT_EQ(s.dataBits, 7) << "only the own file forces 8 data bits";
    EXPECT_EQ(s.parityCode, 2);
    EXPECT_EQ(s.stopBitsCode, 2);
    EXPECT_EQ(s.timeoutMs, 5000) << "the imported record has no time-out";
}

TEST_F(SettingsFiles, ImportedTcpRecord) {
    // The load turns the four address bytes into text. Station 300 needs more than one byte, which
    // the TCP half allows, whereas the serial half keeps its station in a single byte.
    putFile(kImportedSettingsFileName, encodeImportedTcp({192, 168, 0, 7}, 502, 300));
    LinkSettings s;
    ASSERT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.useTcp, 1);
    EXPECT_EQ(s.ipAddress(), "192.168.0.7");
    EXPECT_EQ(s.ipTextLength, 11);
    EXPECT_EQ(s.tcpPort, 502);
    EXPECT_EQ(s.station, 300);
}

// The imported record written byte by byte at its offsets, not through our own encoder; single
// bytes are unsigned.
TEST_F(SettingsFiles, ImportedRecordFieldsComeFromTheirOffsets) {
    using Record = std::array<std::uint8_t, kImportedRecordSize>;
    // Copies the bytes into the record from the given offset on. Nothing checks the range, so the
    // offset plus the number of bytes must stay within the record.
    const auto put = [](Record& r, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // All zero, so byte 0 is 0, which selects the serial half.
    Record serial{};
    put(serial, 8, {0x44, 0x33, 0x22, 0x11});  // imported word
    // 200 is above 127; read as a signed byte it would come out as -56.
    put(serial, 17, {200, 3});                 // station, COM port
    put(serial, 20, {0x00, 0xC2, 0x01, 0x00});  // baud rate 115200
    // Parity 2 and stop bits 1 differ, so that swapping the two bytes would show.
    put(serial, 24, {0xF0, 7, 2, 1});          // imported byte, data bits, parity, stop bits
    putFile(kImportedSettingsFileName, serial);
    LinkSettings s;
    ASSERT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.useTcp, 0);
    EXPECT_EQ(s.importedWord, 0x11223344);
    EXPECT_EQ(s.station, 200);
    EXPECT_EQ(s.comPort, 3);
    EXPECT_EQ(s.baudRate, 115200);
    EXPECT_EQ(s.importedByte, 0xF0);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.parityCode, 2);
    EXPECT_EQ(s.stopBitsCode, 1);

    Record tcp{};
    tcp[0] = 1;
    tcp[17] = 9;  // the serial half is not read for TCP
    put(tcp, 32, {10, 200, 0, 255});
    put(tcp, 36, {0xF6, 0x01});              // port 502
    put(tcp, 40, {0x2C, 0x01, 0x00, 0x00});  // station 300
    putFile(kImportedSettingsFileName, tcp);
    ASSERT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.useTcp, 1);
    EXPECT_EQ(s.ipAddress(), "10.200.0.255");
    EXPECT_EQ(s.tcpPort, 502);
    EXPECT_EQ(s.station, 300);
    EXPECT_EQ(s.comPort, 3) << "the serial fields keep what they held";
}

TEST_F(SettingsFiles, ImportedRecordOfUnknownTypeChangesNothingButCountsAsLoaded) {
    auto r = encodeImportedTcp({1, 2, 3, 4}, 5, 6);
    // Byte 0 picks the half to read: 0 is serial, 1 is TCP, and 7 is neither. Loaded then says
    // only that the record was read, not that a field changed.
    r[0] = 7;
    putFile(kImportedSettingsFileName, r);
    LinkSettings s;
    const auto before = s.encode();
    EXPECT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.encode(), before);
}

TEST_F(SettingsFiles, OwnFileForcesEightNoneOneAndKeepsTimeout) {
    LinkSettings stored;
    stored.dataBits = 7;
    stored.parityCode = 2;
    stored.stopBitsCode = 2;
    stored.timeoutMs = 3000;
    stored.keepAlivePeriodMs = 250;
    // Written directly and not through saveLinkSettings, so the file surely holds 7, 2 and 2 and
    // the load itself must replace them.
    putFile(kLinkSettingsFileName, stored.encode());
    LinkSettings s;
    s.timeoutMs = 5000;
    ASSERT_EQ(loadLinkSettings(s, dir_), SettingsLoad::Loaded);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parityCode, 0);
    EXPECT_EQ(s.stopBitsCode, 0);
    EXPECT_EQ(s.timeoutMs, 3000);
    EXPECT_EQ(s.keepAlivePeriodMs, 250);
}

TEST_F(SettingsFiles, ShortFilesAreRefusedWholeAndChangeNothing) {
    LinkSettings stored;
    stored.station = 42;
    // 75 bytes already include the station at offset 4, so a load that took what was there would
    // set 42.
    putFile(kLinkSettingsFileName, stored.encode(), 75);
    putFile(kImportedSettingsFileName, encodeImportedSerial(9, 4, 38400, 8, 0, 0), 43);
    LinkSettings s;
    const auto before = s.encode();
    EXPECT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Truncated);
    EXPECT_EQ(loadLinkSettings(s, dir_), SettingsLoad::Truncated);
    EXPECT_EQ(s.encode(), before);
}

// Never read: a FIFO without a writer would block, /dev/zero would fill memory.
TEST_F(SettingsFiles, SpecialFilesAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / kImportedSettingsFileName);
        fs::remove_all(dir_ / kLinkSettingsFileName);
        c.make(dir_ / kImportedSettingsFileName);
        c.make(dir_ / kLinkSettingsFileName);
        LinkSettings s;
        const auto before = s.encode();
        EXPECT_EQ(loadImportedSettings(s, dir_), SettingsLoad::NotRegular);
        EXPECT_EQ(loadLinkSettings(s, dir_), SettingsLoad::NotRegular);
        EXPECT_EQ(s.encode(), before);
    }
    // Unreadable (only without root, which reads anything).
    fs::remove_all(dir_ / kLinkSettingsFileName);
    // The link to /dev/zero had to be removed first: the stream would follow it and no regular
    // file would appear.
    putFile(kLinkSettingsFileName, LinkSettings{}.encode());
    fs::permissions(dir_ / kLinkSettingsFileName, fs::perms::none);
    LinkSettings s;
    if (::geteuid() != 0) EXPECT_EQ(loadLinkSettings(s, dir_), SettingsLoad::Unreadable);
}

// Saves killed at any moment leave temporary files behind; the next save removes those whose
// process is gone, and only those.
TEST_F(SettingsFiles, TheNextSaveRemovesTemporaryFilesOfKilledSaves) {
    // Names with .tmp- anywhere in them, sorted because directory order is unspecified and the
    // result is compared as a whole.
    auto temporaries = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n.find(".tmp-") != std::string::npos) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    LinkSettings s;
    // The waits run from 200 to 3050 microseconds in steps of 150, two rounds of each, so the kill
    // meets the save loop at different stages. Whether a given kill leaves a file behind is
    // chance.
    for (int k = 0; k < 40; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) saveLinkSettings(s, dir_);
        }
        ::usleep(static_cast<useconds_t>(200 + 150 * (k % 20)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // One left for certain: a temporary file of a process that has ended.
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and the flushing of output buffers copied from the parent. The
    // wait below also reaps the child; until then its process number would still count as
    // existing.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    putFile((std::string(kLinkSettingsFileName) + ".tmp-" + std::to_string(gone) + "-Ab12Cd")
                .c_str(),
            std::string("x"));
    // Left alone: a save under way in a running process, and names that are not ours.
    const std::string running =
        std::string(kLinkSettingsFileName) + ".tmp-" + std::to_string(::getpid()) + "-Zz9Yy8";
    // Each differs from a removable name in one point: a process that still runs, no process
    // number, and another file's name although its process has ended.
    const std::string others[] = {running, std::string(kLinkSettingsFileName) + ".tmp-notours",
                                  std::string("other.vnl.tmp-") + std::to_string(gone) + "-Ab12Cd"};
    for (const std::string& n : others) putFile(n.c_str(), std::string("y"));
    ASSERT_GT(temporaries().size(), std::size(others));

    ASSERT_TRUE(saveLinkSettings(s, dir_));
    std::vector<std::string> expected(std::begin(others), std::end(others));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(temporaries(), expected);
}

TEST_F(SettingsFiles, MissingFiles) {
    LinkSettings s;
    EXPECT_EQ(loadImportedSettings(s, dir_), SettingsLoad::Missing);
    EXPECT_EQ(loadLinkSettings(s, dir_), SettingsLoad::Missing);
}

TEST_F(SettingsFiles, SaveWritesTheRecordAndReplacesTheOldFile) {
    // If the save wrote over the old file in place, part of these 200 characters could remain
    // behind the record.
    putFile(kLinkSettingsFileName, std::string(200, 'x'));
    LinkSettings s;
    s.station = 5;
    ASSERT_TRUE(saveLinkSettings(s, dir_));
    const std::string content = fileText(kLinkSettingsFileName);
    ASSERT_EQ(content.size(), kLinkRecordSize);
    EXPECT_EQ(content[4], 5);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1)
        << "no temporary file is left behind";
}

// A save that fails half-way (the file-size limit, which holds for root too) keeps the old file
// byte for byte and leaves no temporary file behind.
TEST_F(SettingsFiles, FailedSaveLeavesTheOldFileByteForByte) {
    LinkSettings old;
    old.station = 77;
    putFile(kLinkSettingsFileName, old.encode());
    rlimit previous{};
    // The limit holds for the whole process, so the old one is kept here and put back right after
    // the save, before the checks.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the save can report. This must come before the
    // limit is lowered.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Room for only part of the record, so the failure comes while the temporary file is being
    // written. Only the soft limit changes, so raising it again needs no privilege.
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    LinkSettings s;
    std::string error;
    const bool saved = saveLinkSettings(s, dir_, &error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    const auto image = old.encode();
    EXPECT_EQ(fileText(kLinkSettingsFileName), std::string(image.begin(), image.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(SettingsFiles, SaveIntoMissingFolderFails) {
    LinkSettings s;
    std::string error;
    EXPECT_FALSE(saveLinkSettings(s, dir_ / "missing", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(applyLinkSettings, TakesTheDialogValuesAndResetsSerialFormat) {
    LinkSettings s;
    s.dataBits = 7;
    s.parityCode = 1;
    s.keepAlivePeriodMs = 900;
    applyLinkSettingsValues(s, 1, 3, 2, 115200, 2000, "10.0.0.5", 0x12345);
    EXPECT_EQ(s.useTcp, 1);
    EXPECT_EQ(s.station, 3);
    EXPECT_EQ(s.comPort, 2);
    EXPECT_EQ(s.baudRate, 115200);
    EXPECT_EQ(s.timeoutMs, 2000);
    // Not among the arguments: the call resets 900 to 100, just as it puts the serial format back
    // to 8 data bits and no parity.
    EXPECT_EQ(s.keepAlivePeriodMs, 100);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parityCode, 0);
    EXPECT_EQ(s.ipAddress(), "10.0.0.5");
    EXPECT_EQ(s.tcpPort, 0x2345) << "low 16 bits";
}

TEST(showLinkSettings, SerialAndTcpFields) {
    LinkSettings s;
    s.station = 2;
    s.comPort = 3;
    s.baudRate = 9600;
    s.stopBitsCode = 1;
    s.parityCode = 1;
    s.timeoutMs = 5000;
    // Text of the first entry for the field. The display list holds only the fields to be set, so
    // a missing entry stands for a field that keeps its text.
    auto find = [](const std::vector<DisplayText>& v, DisplayField f) -> std::string {
        for (const auto& d : v)
            if (d.field == f) return d.text;
        return "<unchanged>";
    };
    auto serial = linkSettingsDisplay(s);
    EXPECT_EQ(find(serial, DisplayField::Station), "2");
    EXPECT_EQ(find(serial, DisplayField::Port), "COM3");
    EXPECT_EQ(find(serial, DisplayField::DataBits), "8位");
    EXPECT_EQ(find(serial, DisplayField::StopBits), "1.5位");
    EXPECT_EQ(find(serial, DisplayField::Parity), "奇校验");
    EXPECT_EQ(find(serial, DisplayField::Timeout), "5000");
    EXPECT_EQ(find(serial, DisplayField::IpAddress), "<unchanged>");
    // Code 7 is none of the codes used so far, yet it is shown as two stop bits.
    s.stopBitsCode = 7;
    s.parityCode = 2;
    serial = linkSettingsDisplay(s);
    EXPECT_EQ(find(serial, DisplayField::StopBits), "2位");
    EXPECT_EQ(find(serial, DisplayField::Parity), "偶校验");

    s.useTcp = 1;
    s.setIpAddress("10.0.0.5");
    s.tcpPort = 502;
    const auto tcp = linkSettingsDisplay(s);
    EXPECT_EQ(find(tcp, DisplayField::IpAddress), "10.0.0.5");
    EXPECT_EQ(find(tcp, DisplayField::TcpPort), "502");
    EXPECT_EQ(find(tcp, DisplayField::Timeout), "5000") << "the time-out holds for TCP too";
    EXPECT_EQ(find(tcp, DisplayField::Port), "<unchanged>");
}

// Saves keep the user's file protections: the mode of the file replaced, a symlink followed
// (the file it names replaced, the link kept), a file without write permission refused.
TEST_F(SettingsFiles, SavesKeepModesFollowSymlinksAndRefuseReadOnlyFiles) {
    struct Case {
        const char* name;
        mode_t mode;        // of the existing file; 0: none exists
        const char* link;   // "": save to the file itself; else the symlink's text
        bool saved;
    };
    const Case cases[] = {
        {"mode 640 kept", 0640, "", true},
        {"mode 600 kept through a symlink", 0600, "real.vnl", true},
        {"symlink into a subfolder, relative", 0644, "sub/real.vnl", true},
        {"dangling symlink creates the file it names", 0, "real.vnl", true},
        {"read-only file refused", 0444, "", false},
        {"read-only file behind a symlink refused", 0444, "real.vnl", false},
    };
    const std::array<std::uint8_t, 3> bytes{1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = dir_ / c.name;
        fs::create_directories(dir / "sub");
        const bool linked = c.link[0] != 0;
        // The file that must end up with the bytes. A relative link text is resolved from the
        // folder that holds the link, so joining it to dir names the same file.
        const fs::path real = linked ? dir / c.link : dir / "target.vnl";
        const fs::path target = dir / "target.vnl";
        // Written first and restricted afterwards, as mode 0444 would bar the write. chmod sets
        // the exact mode, whereas the mode at creation is cut by the umask.
        if (c.mode != 0) {
            std::ofstream(real) << "old";
            ::chmod(real.c_str(), c.mode);
        }
        if (linked) fs::create_symlink(c.link, target);
        AtomicWriteFailure failure{};
        // A rename needs write permission on the folder only and would replace a 0444 file without
        // complaint, so the refusal has to come from a check of the file itself.
        EXPECT_EQ(writeFileAtomically(target, bytes, nullptr, &failure), c.saved);
        std::string content;
        ASSERT_TRUE(readWholeFile(real, content));
        EXPECT_EQ(content, c.saved ? std::string("\x01\x02\x03") : std::string("old"));
        EXPECT_EQ(failure, c.saved ? AtomicWriteFailure::None : AtomicWriteFailure::CannotCreate);
        EXPECT_EQ(fs::is_symlink(target), linked) << "a link stays a link";
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        // umask() returns the old mask only while setting a new one, so the second call puts it
        // back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A new file gets the usual mode, for example 0644 with a umask of 022; an existing one
        // keeps its own.
        EXPECT_EQ(st.st_mode & 07777, c.mode != 0 ? c.mode : (0666 & ~mask));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++entries;
        // With a link, the folder sub, the real file and the link make three; otherwise sub and
        // the target make two. The recursive walk would also find a temporary file inside sub.
        EXPECT_EQ(entries, linked ? 3u : 2u) << "no temporary file left";
    }
}

}  // namespace
