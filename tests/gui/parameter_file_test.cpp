// The parameter file on the real sheet: every page's block out and back, refused files, failed
// saves, the system page's buttons and the file named on the command line.
#include <gtest/gtest.h>
#include "link/atomic_file.h"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QListView>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "app/file_names.h"
#include "app/sheet.h"
#include "blocks/block_layout.h"
#include "blocks/parameter_file.h"
#include "link/bytes.h"
#include "link/link_settings.h"
#include "modal_helper.h"
#include "tests/support/built_pages.h"
#include "pages/ao_page.h"
#include "pages/module_page.h"
#include "pages/system_page.h"

namespace fs = std::filesystem;
namespace kb = kestrix::blocks;
namespace kl = kestrix::link;
using kestrix::app::Sheet;
using kestrix::pages::AoPage;
using kestrix::pages::ModulePage;
using kestrix::testing::onNextModal;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Pages from this index on are calibration pages, which the parameter file leaves out. Pages 1 to
// 7 are the module pages it covers, and page 0 is the system page.
constexpr int kFirstCalibrationPage = 8;

// A file that cannot be opened reads as an empty string, so callers that index into the result
// check its size first.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cast gives null when the page under `code` is not a ModulePage. take and fillDistinct use
// the result unchecked, so the code must come from a block entry that names a page.
ModulePage* modulePageOf(Sheet& sheet, kl::PageCode code) {
    return qobject_cast<ModulePage*>(sheet.pageByCode(code));
}

// Everything a load could change: the blocks and every edit of every page but the system page's
// path edits, and the system page's hidden information statics.
struct Snapshot {
    // Keyed by page code, with -1 for the system information block, which belongs to no module
    // page.
    std::map<int, Bytes> blocks;
    // Keyed by page index, not page code, and starting at 1, so the path edits on page 0 never
    // count as a difference.
    std::map<int, QStringList> edits;
    QStringList systemInfo;
    bool operator==(const Snapshot&) const = default;
};

// Texts come in the order findChildren walks the page, so two lists can be compared only between
// sheets that build the page the same way.
QStringList editTexts(QWidget* page) {
    QStringList texts;
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) texts << e->text();
    return texts;
}

// Builds every page first: a page not built yet shows what it holds when it is.
Snapshot take(Sheet& sheet) {
    // This ends the unbuilt state for good: a test that checks isBuilt() or saves from unbuilt
    // pages must do so before its first snapshot.
    kestrix::testing::buildEveryPage(sheet);
    Snapshot s;
    const auto& info = sheet.systemPage()->systemInfoBlock();
    s.blocks[-1] = Bytes(info.begin(), info.end());
    for (const kb::ParameterFileBlock& b : kb::parameterFileBlocks()) {
        // The entry without a page is the system information block, already stored under -1.
        if (!b.page) continue;
        auto block = modulePageOf(sheet, *b.page)->block();
        s.blocks[static_cast<int>(*b.page)] = Bytes(block.begin(), block.end());
    }
    for (int i = 1; i < sheet.pageCount(); ++i) s.edits[i] = editTexts(sheet.page(i));
    // The three labels are recognised by accessible name but stored in child order; a test that
    // compares them with a literal list relies on status, error, version.
    for (QLabel* l : sheet.systemPage()->findChildren<QLabel*>())
        if (l->accessibleName() == "状态" || l->accessibleName() == "错误信息" ||
            l->accessibleName() == "版本")
            s.systemInfo << l->text();
    return s;
}

// Distinct values in every block of the file: raw bytes where no column lies (module texts, the
// AO reserved word, the AI block past its columns), a different number in every grid cell.
void fillDistinct(Sheet& sheet, int seed) {
    // Cells are written through their widgets below, so the pages must exist first.
    kestrix::testing::buildEveryPage(sheet);
    auto& info = sheet.systemPage()->systemInfoBlock();
    // The seed shows in all three information fields: seed 3 gives status 4663, error 1289 and
    // version "V1.5-ab3", the last character being replaced by the seed's final digit.
    kl::putU16le(info, kb::kSystemInfoStatusOffset, static_cast<std::uint16_t>(4660 + seed));
    kl::putU16le(info, kb::kSystemInfoErrorOffset, static_cast<std::uint16_t>(1286 + seed));
    std::memcpy(info.data() + kb::kSystemInfoVersionOffset, "V1.5-abc", 8);
    info[kb::kSystemInfoVersionOffset + 7] = static_cast<std::uint8_t>('0' + seed % 10);

    // The counter runs on across columns and pages, so a value that lands in the wrong cell or
    // block is noticed. Seed 3 starts at 3000.
    int n = seed * 1000;
    for (const kb::ParameterFileBlock& b : kb::parameterFileBlocks()) {
        if (!b.page) continue;
        ModulePage* page = modulePageOf(sheet, *b.page);
        // The block is a view of the page's own bytes, so writing to it changes the page directly.
        auto block = page->block();
        // Stepping by 7 through 26 letters repeats only after 26 bytes, so a shifted block does
        // not match. With seed 3 the bytes begin 'D', 'K', 'R'.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] =
                static_cast<std::uint8_t>('A' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
        // Must come before the cells are set, since showing the block afterwards would replace
        // their texts with numbers made from the letter bytes. The new texts reach the block only
        // when the sheet saves.
        page->showBlock();
        const auto& columns = page->layout().columns;
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            for (int ch = 0; ch < page->layout().channels; ++ch, ++n) {
                // A quarter is exact in binary, so a float cell such as "3000.2500" survives the
                // trip through 32 bits without rounding.
                page->cell(c, ch)->setText(columns[static_cast<std::size_t>(c)].type ==
                                                   kb::FieldType::F32
                                               ? QString::number(n + 0.25, 'f', 4)
                                               : QString::number(n));
            }
        }
    }
}

// Linux reports ru_maxrss in kilobytes and as a high-water mark that never falls. The difference
// of two calls therefore shows memory that was taken in between even if it has been released
// again.
long peakResidentKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each test gets a folder of its own as the sheets' work folder and one open sheet in it. Further
// sheets from makeSheet share that folder, which is how one sheet reads what another saved.
class ParameterFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrix-parfile-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sheet_ = makeSheet();
    }
    void TearDown() override {
        // Modal handlers go first, as one that never ran may still refer to locals of the finished
        // test. The sheet goes before the folder it works in.
        kestrix::testing::cancelPendingModals();
        sheet_.reset();
        fs::remove_all(dir_);
    }
    // `args` stands for the program's command line: the first entry is the program name, and a
    // file named after it is loaded while the sheet starts.
    std::unique_ptr<Sheet> makeSheet(QStringList args = {"kestrix"}) {
        auto sheet = std::make_unique<Sheet>(
            Sheet::Options{dir_, std::move(args)});
        sheet->show();
        return sheet;
    }
    QString abs(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
    // Runs `act` and returns the text of the message box it shows ("" when none).
    static QString messageOf(const std::function<void()>& act) {
        QString shown;
        // Registered before `act` because a modal box blocks inside it; the handler must already
        // be waiting to read the text and close the box.
        onNextModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        act();
        // When no box appeared the handler is still pending. It refers to `shown`, which dies on
        // return, and would otherwise catch the next box of the test.
        kestrix::testing::cancelPendingModals();
        return shown;
    }
    // A good file with seed's values, written by a sheet of its own.
    void writeGoodFile(const char* name, int seed) {
        // A separate sheet keeps the values out of sheet_, whose pages the tests compare later. A
        // failed ASSERT here leaves only this helper, not the calling test.
        auto writer = makeSheet();
        fillDistinct(*writer, seed);
        writer->setParameterFilePath(abs(name));
        ASSERT_TRUE(writer->saveParameterFile());
    }

    fs::path dir_;
    std::unique_ptr<Sheet> sheet_;
};

TEST_F(ParameterFileTest, SavedFileLoadsBackIntoEveryPageAndKeepsCalibrationPagesOut) {
    fillDistinct(*sheet_, 3);
    auto* ao = qobject_cast<AoPage*>(sheet_->pageByCode(kl::PageCode::Ao));
    ASSERT_NE(ao, nullptr);
    // A mode other than the one selected at start, so the stored word can only have come from the
    // buttons and not from a default.
    ao->modeButton(AoPage::Mode::Calibration)->click();
    auto* system = sheet_->systemPage();
    system->savePathEdit()->setText(abs("set.par"));
    system->button("保存")->click();
    EXPECT_EQ(system->statusText(), "保存文件成功");

    // The file is the blocks at their offsets, as the pages hold them after readFields.
    const std::string file = readAll(dir_ / "set.par");
    ASSERT_EQ(file.size(), kb::kParameterFileSize);
    // Taken after the save, because saving is what moves the cell texts into the blocks; before it
    // the blocks still hold fillDistinct's letters.
    const Snapshot saved = take(*sheet_);
    for (const kb::ParameterFileBlock& b : kb::parameterFileBlocks()) {
        const Bytes& block = saved.blocks.at(b.page ? static_cast<int>(*b.page) : -1);
        ASSERT_EQ(block.size(), static_cast<std::size_t>(b.size));
        EXPECT_EQ(Bytes(file.begin() + b.offset, file.begin() + b.offset + b.size), block)
            << "block at offset " << b.offset;
    }
    EXPECT_EQ(kl::getU16le(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), 1052),
                           840 + kb::kAoOutputModeOffset),
              static_cast<std::uint16_t>(kb::AoOutputMode::Calibration))
        << "the AO mode word comes from the mode buttons";

    // A fresh sheet whose module pages were never opened takes every block and shows it; its
    // calibration pages keep what they show.
    auto reader = makeSheet();
    // The calibration edits are built and marked before the load, so a load that touched them
    // would replace "kept".
    std::map<int, QStringList> kept;
    for (int i = kFirstCalibrationPage; i < reader->pageCount(); ++i) {
        for (QLineEdit* e : reader->builtPage(i)->findChildren<QLineEdit*>()) e->setText("kept");
        kept[i] = editTexts(reader->page(i));
    }
    // Building the calibration pages must not have built the module pages, otherwise the load
    // below would not exercise pages that hold a block but have no widgets yet.
    for (int i = 1; i < kFirstCalibrationPage; ++i) ASSERT_FALSE(reader->page(i)->isBuilt()) << i;
    reader->systemPage()->loadPathEdit()->setText(abs("set.par"));
    reader->systemPage()->button("读")->click();
    EXPECT_EQ(reader->systemPage()->statusText(), "打开文件成功");
    const Snapshot loaded = take(*reader);
    EXPECT_EQ(loaded.blocks, saved.blocks);
    for (int i = 1; i < kFirstCalibrationPage; ++i)
        EXPECT_EQ(loaded.edits.at(i), saved.edits.at(i)) << "fields of page " << i;
    for (int i = kFirstCalibrationPage; i < reader->pageCount(); ++i)
        EXPECT_EQ(loaded.edits.at(i), kept.at(i)) << "calibration page " << i;
    EXPECT_EQ(loaded.systemInfo, (QStringList{"4663", "1289", "V1.5-ab3"}));

    // The load left the mode buttons alone: a save now stores the reader's mode, "电流".
    auto* readerAo = qobject_cast<AoPage*>(reader->pageByCode(kl::PageCode::Ao));
    EXPECT_TRUE(readerAo->modeButton(AoPage::Mode::Current)->isChecked());
    reader->setParameterFilePath(abs("again.par"));
    ASSERT_TRUE(reader->saveParameterFile());
    std::string again = readAll(dir_ / "again.par");
    EXPECT_EQ(static_cast<std::uint8_t>(again[840]), 1);
    // Only the low byte of the mode word differs between the two modes, so putting this one byte
    // back makes the whole files comparable.
    again[840] = file[840];
    EXPECT_EQ(again, file) << "everything else is saved back unchanged";
}

// Before any read the grids are empty: a save stores their fields as 0, and everything without
// a column (module texts, reserved bytes, the RTD temperature range) as the pages hold it.
TEST_F(ParameterFileTest, SaveBeforeAnyReadStoresEmptyFieldsAsZero) {
    // Two fillers tell the sources apart: 0x3C marks the system information block, 0xA5 the module
    // bytes that no column covers. A byte copied from the wrong block shows up as the other value.
    auto& info = sheet_->systemPage()->systemInfoBlock();
    std::fill(info.begin(), info.end(), std::uint8_t{0x3C});
    Bytes expected(kb::kParameterFileSize, 0x3C);
    for (const kb::ParameterFileBlock& b : kb::parameterFileBlocks()) {
        if (!b.page) continue;
        ModulePage* page = modulePageOf(*sheet_, *b.page);
        auto block = page->block();
        std::fill(block.begin(), block.end(), std::uint8_t{0xA5});  // cells stay empty
        std::fill(expected.begin() + b.offset, expected.begin() + b.offset + b.size, 0xA5);
        for (const kb::Column& col : page->layout().columns) {
            for (int ch = 0; ch < page->layout().channels; ++ch) {
                // fieldOffset counts from the start of the block, so the block's place in the file
                // is added.
                const int at = b.offset + col.fieldOffset(ch);
                std::fill(expected.begin() + at, expected.begin() + at + kb::fieldWidth(col.type),
                          0);
            }
        }
    }
    // The AO mode word comes from the buttons: "电流" at start.
    expected[840 + kb::kAoOutputModeOffset] = 1;
    // The word is little-endian, low byte first. Both bytes are set after the loop, which fills
    // the whole AO block with 0xA5 and would overwrite them.
    expected[840 + kb::kAoOutputModeOffset + 1] = 0;

    sheet_->setParameterFilePath(abs("blank.par"));
    ASSERT_TRUE(sheet_->saveParameterFile());
    const std::string file = readAll(dir_ / "blank.par");
    ASSERT_EQ(file.size(), kb::kParameterFileSize);
    for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(file[i]), expected[i]) << "file byte " << i;
}

TEST_F(ParameterFileTest, EmptyPathBecomesTheDefaultNameInTheWorkFolder) {
    fillDistinct(*sheet_, 1);
    ASSERT_TRUE(sheet_->parameterFilePath().isEmpty());
    ASSERT_TRUE(sheet_->saveParameterFile());
    EXPECT_EQ(sheet_->parameterFilePath(), "EKestrixs.par");
    EXPECT_EQ(fs::file_size(dir_ / "EKestrixs.par"), kb::kParameterFileSize);

    // This sheet has no path either, so loading works only if load and save fall back to the same
    // name in the same folder.
    auto reader = makeSheet();
    ASSERT_TRUE(reader->loadParameterFile());
    EXPECT_EQ(reader->parameterFilePath(), "EKestrixs.par");
    EXPECT_EQ(take(*reader).blocks, take(*sheet_).blocks);
}

TEST_F(ParameterFileTest, RefusedFilesChangeNothingAndSaySo) {
    writeGoodFile("good.par", 2);
    // Starting from loaded values rather than blank pages makes a partly applied or cleared page
    // visible in the comparison.
    sheet_->setParameterFilePath(abs("good.par"));
    ASSERT_TRUE(sheet_->loadParameterFile());
    const Snapshot good = take(*sheet_);

    // Cases with a size are regular files of the wrong length, and their message is checked in
    // pieces, so `message` is not used for them. The others must match `message` exactly.
    struct Case {
        const char* name;
        std::optional<std::size_t> size;  // none: no file to read
        QString message;
    };
    const Case cases[] = {
        {"missing.par", std::nullopt, "错误: 文件无法打开:" + abs("missing.par")},
        {"folder.par", std::nullopt, "不是普通文件: " + abs("folder.par")},
        {"fifo.par", std::nullopt, "不是普通文件: " + abs("fifo.par")},
        {"zero.par", std::nullopt, "不是普通文件: " + abs("zero.par")},
        {"empty.par", 0, ""},
        {"short.par", 1051, ""},
        {"long.par", 1053, ""},
        {"huge.par", std::size_t{100} << 20, ""},
    };
    fs::create_directory(dir_ / "folder.par");
    // Opening a FIFO for reading blocks until a writer appears, so a load that opened it the
    // ordinary way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.par").c_str(), 0600), 0);
    // The link leads to a device that never reports an end, so the file type has to be judged by
    // the link's target.
    fs::create_symlink("/dev/zero", dir_ / "zero.par");
    const long peakBeforeKb = peakResidentKb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size) {
            // At most 2000 bytes are really written; resize_file then sets the exact length. For
            // 1053 it changes nothing, while the 100 MiB file is extended with zeros at little
            // cost. The temporary stream is closed before the resize.
            std::ofstream(dir_ / c.name, std::ios::binary) << std::string(std::min<std::size_t>(*c.size, 2000), '\x11');
            fs::resize_file(dir_ / c.name, *c.size);
        }
        auto* system = sheet_->systemPage();
        system->loadPathEdit()->setText(abs(c.name));
        const QString shown = messageOf([system] { system->button("读")->click(); });
        if (c.size) {
            EXPECT_TRUE(shown.contains(abs(c.name))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral("文件长 %1 字节").arg(*c.size)))
                << shown.toStdString();
            EXPECT_TRUE(shown.contains("应为 1052 字节")) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, c.message);
        }
        EXPECT_EQ(system->statusText(), "打开文件失败");
        EXPECT_TRUE(take(*sheet_) == good) << "no page changed";
    }
    // Only a file read into memory would pass this bound (100 MB, or /dev/zero without end).
    EXPECT_LT(peakResidentKb() - peakBeforeKb, 40 * 1024);
}

TEST_F(ParameterFileTest, SpecialFilesAtStartUpAreNamedAndTheSheetOpens) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo.par").c_str(), 0600), 0);
    // SetUp's sheet started before these files existed, so only the sheet created below meets
    // them.
    ASSERT_EQ(::mkfifo((dir_ / kl::kImportedSettingsFileName).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / kl::kLinkSettingsFileName);
    const long peakBeforeKb = peakResidentKb();
    std::unique_ptr<Sheet> started;
    // One box is expected, for the file on the command line; trouble with the settings files is
    // reported on the status line and does not stop the start.
    const QString shown = messageOf([&] { started = makeSheet({"kestrix", abs("fifo.par")}); });
    EXPECT_EQ(shown, "不是普通文件: " + abs("fifo.par"));
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(started->isVisible());
    // Both settings files are named on the status line; the sheet runs on its defaults.
    const QString status = started->systemPage()->statusText();
    EXPECT_TRUE(status.contains(QStringLiteral("不是普通文件: ") + kl::kImportedSettingsFileName))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("不是普通文件: ") + kl::kLinkSettingsFileName))
        << status.toStdString();
    EXPECT_EQ(started->linkSettings().timeoutMs, 5000);
    EXPECT_LT(peakResidentKb() - peakBeforeKb, 40 * 1024);
}

TEST_F(ParameterFileTest, SaveThatCannotCreateItsFileSaysSo) {
    const QString path = abs("no-such-folder/set.par");
    sheet_->setParameterFilePath(path);
    // Starts as true so that the false checked below must come from the call.
    bool saved = true;
    EXPECT_EQ(messageOf([&] { saved = sheet_->saveParameterFile(); }), "错误: 文件无法打开" + path);
    EXPECT_FALSE(saved);
}

// A read-only parameter file is not replaced (also for root), and the message names it.
TEST_F(ParameterFileTest, SaveOverAReadOnlyFileIsRefusedAndNamesIt) {
    const QString path = abs("locked.par");
    { std::ofstream(path.toStdString()) << "old"; }
    ::chmod(path.toLocal8Bit().constData(), 0444);
    sheet_->setParameterFilePath(path);
    bool saved = true;
    EXPECT_EQ(messageOf([&] { saved = sheet_->saveParameterFile(); }), "错误: 文件无法打开" + path);
    EXPECT_FALSE(saved);
    std::string content;
    ASSERT_TRUE(kestrix::link::readWholeFile(path.toStdString(), content));
    EXPECT_EQ(content, "old");
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which shows that the file was
    // neither replaced nor made writable.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A write that fails half-way (here: the file-size limit, which root is held to as well) keeps
// the old file and leaves no temporary file behind.
TEST_F(ParameterFileTest, SaveFailingHalfWayKeepsTheOldFile) {
    writeGoodFile("keep.par", 4);
    const std::string old = readAll(dir_ / "keep.par");
    // Different values from the seed 4 file, so even a partial overwrite would change its content.
    fillDistinct(*sheet_, 5);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG, the "File too large" expected below, so this must precede the lower
    // limit.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Well below the 1052 bytes of the file, so the write cannot finish. Only the soft limit is
    // lowered, which lets the test raise it again without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto* system = sheet_->systemPage();
    system->savePathEdit()->setText(abs("keep.par"));
    const QString shown = messageOf([system] { system->button("保存")->click(); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler are restored before the checks, so that nothing written from here on is
    // cut off.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(shown.startsWith("错误: 文件保存失败, 原文件未改动: " + abs("keep.par")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("File too large")) << "the reason: " << shown.toStdString();
    EXPECT_EQ(system->statusText(), "保存文件失败");
    EXPECT_EQ(readAll(dir_ / "keep.par"), old);
    // Counts every entry in the folder, so a leftover temporary file is found whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1)
        << "no temporary file is left";
}

TEST_F(ParameterFileTest, SaveAsWritesTheChosenFile) {
    fillDistinct(*sheet_, 6);
    const QString chosen = abs("chosen.par");
    onNextModal<QFileDialog>([&chosen](QFileDialog* d) {
        d->selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(d)->accept();
    });
    sheet_->systemPage()->button("另存~")->click();
    ASSERT_TRUE(fs::exists(dir_ / "chosen.par"));
    EXPECT_EQ(fs::file_size(dir_ / "chosen.par"), kb::kParameterFileSize);
}

TEST_F(ParameterFileTest, SaveAsAddsParSoThatOpenListsTheFile) {
    std::ofstream(dir_ / "notes.txt") << "not a parameter file";
    const QString folder = QString::fromStdString(dir_.string());
    onNextModal<QFileDialog>([&](QFileDialog* d) {
        d->setDirectory(folder);
        // Typed into the dialog's name field, without an extension, as a user would. Finding the
        // field by object name works only with Qt's own dialog, not a native one.
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("site1"));
        static_cast<QDialog*>(d)->accept();
    });
    sheet_->systemPage()->button("另存~")->click();
    EXPECT_EQ(sheet_->parameterFilePath(), abs("site1.par"));
    ASSERT_TRUE(fs::exists(dir_ / "site1.par"));
    EXPECT_FALSE(fs::exists(dir_ / "site1"));

    QStringList listed;
    QStringList filters;
    onNextModal<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        d->setDirectory(folder);
        auto* view = d->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The folder is read in the background.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view->model()->rowCount(view->rootIndex()) > 0; }, 5000));
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        // Cancelled, since the listing is all that is needed.
        d->reject();
    });
    sheet_->systemPage()->button("打开~")->click();
    EXPECT_EQ(filters, QStringList{QStringLiteral("文件(*.par)")});
    EXPECT_EQ(listed, QStringList{QStringLiteral("site1.par")});
}

TEST_F(ParameterFileTest, FileNamedOnTheCommandLineFillsEveryPageAtStartUp) {
    writeGoodFile("cmd.par", 7);
    // Loaded into built pages, through their widgets ...
    auto expected = makeSheet();
    kestrix::testing::buildEveryPage(*expected);
    expected->setParameterFilePath(abs("cmd.par"));
    ASSERT_TRUE(expected->loadParameterFile());

    // ... and at start-up, into pages that show it only when they are built.
    auto started = makeSheet({"kestrix", "--verbose", abs("cmd.par")});
    EXPECT_EQ(started->parameterFilePath(), abs("cmd.par"));
    EXPECT_EQ(started->currentPageIndex(), 0);
    // Checked before anything calls take, which would build the pages.
    for (int i = 1; i < started->pageCount(); ++i) EXPECT_FALSE(started->page(i)->isBuilt()) << i;
    // Saved again before any page is built: the same file.
    started->setParameterFilePath(abs("again.par"));
    // The cells do not exist yet, so the values must come from the loaded blocks and not be stored
    // as empty fields. The files also agree in the AO mode word, because both sheets still have
    // their starting mode.
    ASSERT_TRUE(started->saveParameterFile());
    EXPECT_EQ(readAll(dir_ / "again.par"), readAll(dir_ / "cmd.par"));
    started->setParameterFilePath(abs("cmd.par"));
    const Snapshot a = take(*started);
    const Snapshot b = take(*expected);
    EXPECT_EQ(a.blocks, b.blocks);
    EXPECT_EQ(a.edits, b.edits);
    EXPECT_EQ(a.systemInfo, b.systemInfo);
}

// A name that is not UTF-8 (bytes from an older machine) opens from the command line and is
// saved back under the same bytes.
TEST_F(ParameterFileTest, NamesThatAreNotUtf8KeepTheirBytes) {
    writeGoodFile("good.par", 3);
    // The three escaped bytes can never form valid UTF-8. abs() would replace them while
    // converting to QString, so the path stays a byte string here.
    const std::string raw = (dir_ / "参数\xff\xfe\x80.par").string();
    fs::rename(dir_ / "good.par", raw);
    auto expected = makeSheet();
    expected->setParameterFilePath(kestrix::app::fileNameFromBytes(QByteArray::fromStdString(raw)));
    ASSERT_TRUE(expected->loadParameterFile());

    // argv holds pointers to writable characters, so the arguments live in local strings that
    // outlast the call; the closing null matches what main receives.
    std::string argument0 = "kestrix", argument1 = raw;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    const QStringList arguments = kestrix::app::argumentsFromArgv(2, argv);
    EXPECT_EQ(kestrix::app::fileNameToBytes(arguments[1]).toStdString(), raw);
    std::unique_ptr<Sheet> started;
    EXPECT_EQ(messageOf([&] { started = makeSheet(arguments); }), "") << "no message box";
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(take(*started).blocks, take(*expected).blocks);

    // With the original gone, the size check below can succeed only if the save created a file
    // under exactly the same bytes.
    fs::remove(raw);
    ASSERT_TRUE(started->saveParameterFile());
    EXPECT_EQ(fs::file_size(raw), kestrix::blocks::kParameterFileSize);
}

TEST_F(ParameterFileTest, MissingFileOnTheCommandLineSaysSoAndTheSheetOpens) {
    std::unique_ptr<Sheet> started;
    const QString shown = messageOf([&] { started = makeSheet({"kestrix", "gone.par"}); });
    EXPECT_EQ(shown, "错误: 文件无法打开:gone.par");
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(started->isVisible());
    EXPECT_EQ(started->currentPageIndex(), 0);
    // The name stays as it was given, relative and without the work folder, even though the load
    // failed.
    EXPECT_EQ(started->parameterFilePath(), "gone.par");
}

}  // namespace
