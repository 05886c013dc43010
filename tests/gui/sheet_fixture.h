#pragma once

// The real sheet in a fresh temporary folder, offscreen, for the page tests; on demand the
// in-process controller simulator on TCP loopback, with the sheet's link settings pointed at it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QString>
#include <QStringEncoder>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/sheet.h"
#include "blocks/block_layout.h"
#include "link/frame.h"
#include "pages/module_page.h"
#include "sim/simulator.h"
#include "tests/support/built_pages.h"
#include "tests/gui/question_helper.h"
#include "tests/support/wait_until.h"

namespace kestrix::testing {

// GBK bytes of a Chinese text, for module texts as the modules send them.
inline std::string gbkBytes(const QString& text) {
    QStringEncoder gbk("GBK");
    const QByteArray bytes = gbk(text);
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A read answer in serial form: head, block, CRC.
inline std::vector<std::uint8_t> readAnswer(const blocks::PageLayout& layout,
                                            std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> a(link::kHeadLength + block.size(), 0);
    a[0] = 1;
    a[1] = link::kFunctionCode;
    a[3] = layout.blockCode;
    a[4] = 1;
    std::copy(block.begin(), block.end(), a.begin() + link::kHeadLength);
    link::appendCrc(a);
    return a;
}

class SheetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrix-pages-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        sheet_ = std::make_unique<app::Sheet>(
            app::Sheet::Options{dir_, {"kestrix"}});
        sheet_->show();
    }
    void TearDown() override {
        // The sheet stops and joins its workers before the simulator goes.
        sheet_.reset();
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The page with its widgets, as its first show builds them.
    template <typename Page>
    Page* built(Page* page) {
        return kestrix::testing::built(*sheet_, page);
    }

    // Switches to the page as a click on its tab does.
    pages::ModulePage* open(int index) {
        EXPECT_TRUE(sheet_->setCurrentPage(index));
        return qobject_cast<pages::ModulePage*>(sheet_->page(index));
    }
    pages::ModulePage* openPage(link::PageCode code) {
        for (int i = 0; i < sheet_->pageCount(); ++i) {
            if (sheet_->page(i)->pageCode() == code) return open(i);
        }
        ADD_FAILURE() << "no page of code " << static_cast<int>(code);
        return nullptr;
    }

    // Starts the simulator on a free loopback port and points the link settings at it.
    sim::Simulator& connectSimulator(int moduleAddress = 0) {
        sim_ = std::make_unique<sim::Simulator>();
        const std::uint16_t port = sim_->listenTcp("127.0.0.1", 0);
        link::LinkSettings& s = sheet_->linkSettings();
        s.useTcp = 1;
        s.setIpAddress("127.0.0.1");
        s.tcpPort = port;
        s.moduleAddress = moduleAddress;
        s.timeoutMs = 3000;
        return *sim_;
    }

    // Runs the event loop until `done` holds or ten seconds have passed; returns `done()`.
    static bool waitUntil(const std::function<bool()>& done, int limitMs = 10000) {
        return kestrix::testing::waitUntil(done, limitMs);
    }

    // Clicks `button` and waits for the page's answer: its status line shows an outcome text
    // (after a write or initialise followed by what was done).
    // The texts shown before (the read message, a previous outcome) do not count.
    static bool clickAndAwaitOutcome(pages::ModulePage* page, QAbstractButton* button) {
        QLineEdit* status = page->indicator().statusLine();
        status->setText(QStringLiteral("-"));
        clickAnswering(button);  // "写" before a read and "初始化" ask first: yes
        return waitUntil([status] {
            const QString t = status->text();
            return t.startsWith(QStringLiteral("通讯正常")) || t == QStringLiteral("CRC 校验错误") ||
                   t == QStringLiteral("超时");
        });
    }

    std::filesystem::path dir_;
    std::unique_ptr<app::Sheet> sheet_;
    std::unique_ptr<sim::Simulator> sim_;
};

}  // namespace kestrix::testing
