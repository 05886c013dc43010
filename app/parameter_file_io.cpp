// The sheet's parameter file: the system info block and the seven module blocks, saved whole or
// not at all, and loaded only when the file has exactly the size of the format.
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/file_names.h"
#include "app/sheet.h"
#include "blocks/parameter_file.h"
#include "link/atomic_file.h"
#include "pages/module_page.h"
#include "pages/preferences.h"
#include "pages/system_page.h"

namespace kestrix::app {

namespace {

std::filesystem::path onDisk(const std::filesystem::path& workDir, const QString& path) {
    return pathOnDisk(workDir, path);
}

std::span<std::uint8_t> fileBlock(blocks::ParameterFile& file,
                                  const blocks::ParameterFileBlock& b) {
    return b.page ? file.block(*b.page) : file.systemInfo();
}

}  // namespace

// A page that was neither read, loaded nor typed into goes into the file as it stands; any
// other page's cells must all pass their checks, or the save stops before the file is touched
// and the page shows its first refused cell.
bool Sheet::storePageForSaving(pages::ModulePage* page) {
    if (page->untouched()) {
        page->readFieldsAsShown();
        return true;
    }
    if (page->readFields()) return true;
    for (int i = 0; i < pageCount(); ++i) {
        if (this->page(i) == page) setCurrentPage(i);
    }
    if (QLineEdit* refused = page->firstRefusedCell()) refused->setFocus(Qt::OtherFocusReason);
    return false;
}

bool Sheet::saveParameterFile() {
    if (parameterFilePath_.isEmpty())
        parameterFilePath_ = QString::fromUtf8(blocks::kDefaultParameterFileName);

    blocks::ParameterFile file;
    for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
        std::span<const std::uint8_t> from;
        if (!b.page) {
            // Stored as the page holds it: the last system information read or loaded.
            from = systemPage_->systemInfoBlock();
        } else if (auto* page = qobject_cast<pages::ModulePage*>(pageByCode(*b.page))) {
            if (!storePageForSaving(page)) return false;
            from = page->block();
        }
        const std::span<std::uint8_t> to = fileBlock(file, b);
        std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
    }

    std::string error;
    link::AtomicWriteFailure failure = link::AtomicWriteFailure::None;
    if (blocks::writeParameterFile(onDisk(workDir(), parameterFilePath_), file, &error, &failure)) {
        rememberRecentFile();
        return true;
    }
    if (failure == link::AtomicWriteFailure::CannotCreate) {
        QMessageBox::warning(this, windowTitle(),
                             QCoreApplication::translate("kestrix", "错误: 文件无法打开") + parameterFilePath_);
    } else {
        // Failed half-way: the old file is still there, untouched.
        QMessageBox::warning(this, windowTitle(),
                             QCoreApplication::translate("kestrix", "错误: 文件保存失败, 原文件未改动: ") +
                                 parameterFilePath_ + QLatin1Char('\n') +
                                 QString::fromStdString(error));
    }
    return false;
}

bool Sheet::loadParameterFile() {
    if (parameterFilePath_.isEmpty())
        parameterFilePath_ = QString::fromUtf8(blocks::kDefaultParameterFileName);

    blocks::ParameterFile file;
    std::size_t size = 0;
    switch (blocks::readParameterFile(onDisk(workDir(), parameterFilePath_), file, &size)) {
        case blocks::ParameterFileRead::CannotOpen:
            QMessageBox::warning(this, windowTitle(),
                                 QCoreApplication::translate("kestrix", "错误: 文件无法打开:") + parameterFilePath_);
            return false;
        case blocks::ParameterFileRead::NotRegular:
            QMessageBox::warning(this, windowTitle(), tr("不是普通文件: %1").arg(parameterFilePath_));
            return false;
        case blocks::ParameterFileRead::WrongSize:
            // Any other size is not this format (or a file cut short): no page takes any of it.
            QMessageBox::warning(this, windowTitle(),
                                 QCoreApplication::translate("kestrix", "错误: 参数文件长度不对, 未读取: %1\n"
                                                "文件长 %2 字节, 应为 %3 字节。")
                                     .arg(parameterFilePath_)
                                     .arg(size)
                                     .arg(blocks::kParameterFileSize));
            return false;
        case blocks::ParameterFileRead::Loaded:
            break;
    }

    for (const blocks::ParameterFileBlock& b : blocks::parameterFileBlocks()) {
        const std::span<const std::uint8_t> from = fileBlock(file, b);
        if (!b.page) {
            auto& to = systemPage_->systemInfoBlock();
            std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
            systemPage_->showSystemInfo();
        } else if (auto* page = qobject_cast<pages::ModulePage*>(pageByCode(*b.page))) {
            const std::span<std::uint8_t> to = page->block();
            std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
            page->showBlock();
            page->blockLoaded();
        }
    }
    rememberRecentFile();
    return true;
}

void Sheet::rememberRecentFile() {
    const std::filesystem::path p = onDisk(workDir(), parameterFilePath_);
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(p, ec);
    preferences_->addRecentFile(QString::fromStdString((ec ? p : whole).lexically_normal().string()));
}

}  // namespace kestrix::app
