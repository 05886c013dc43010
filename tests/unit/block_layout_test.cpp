/*
 * Checks the page layouts against the request table and the parameter file, and the helpers that
 * move text in and out of a block. The layout tests loop over the shared tables, so a new entry
 * there is checked without a change here. The text and field tests start from a zeroed block of a
 * page's size, write into it and read it back through the same layout.
 */
#include "blocks/block_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"

using namespace kestrix::blocks;
using kestrix::link::findRequest;
using kestrix::link::RequestKind;

namespace {

TEST(BlockLayouts, FieldsStayInsideTheBlockAndAgreeWithTheRequestTable) {
    for (const PageLayout* layout : modulePageLayouts()) {
        SCOPED_TRACE(layout->className);
        EXPECT_EQ(layout->moduleTextOffset + kFirstModuleTextLength + kSecondModuleTextLength,
                  layout->blockSize)
            << "every block ends with its two module texts";
        for (const Column& c : layout->columns) {
            // Only the last channel is measured, which covers the others as long as the offsets
            // grow with the channel.
            const int end = c.fieldOffset(layout->channels - 1) + fieldWidth(c.type);
            EXPECT_LE(end, layout->moduleTextOffset) << c.heading;
            if (c.sentByWrite) {
                EXPECT_LE(end, layout->writeLength) << c.heading;
            }
        }
        const auto* read = findRequest(layout->pageCode, RequestKind::Read);
        const auto* write = findRequest(layout->pageCode, RequestKind::Write);
        // Stops here when either request is missing, as both pointers are dereferenced below.
        ASSERT_TRUE(read && write);
        EXPECT_EQ(read->expectedAnswerLength, layout->readAnswerLength());
        EXPECT_EQ(write->dataLength, layout->writeLength);
        EXPECT_EQ(read->blockCode, layout->blockCode);
    }
}

TEST(BlockLayouts, ParameterFileBlocksAddUpTo1052Bytes) {
    // The system information block has no page layout, so its size is added apart.
    int total = kSystemInfoBlockSize;
    for (const PageLayout* layout : modulePageLayouts()) total += layout->blockSize;
    EXPECT_EQ(total, 1052);
}

TEST(ModuleTexts, EndAtNulOrAtTheEndOfTheirField) {
    const PageLayout& pi = piLayout();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(pi.blockSize), 0);
    // First text fills its 24 bytes without a NUL; the second stops at its NUL.
    for (int i = 0; i < 24; ++i) block[static_cast<std::size_t>(48 + i)] = static_cast<std::uint8_t>('A' + i);
    block[72] = 'x';
    block[73] = 'y';
    EXPECT_EQ(joinedModuleTexts(block, pi), "ABCDEFGHIJKLMNOPQRSTUVWXxy");
    // The NUL at 72, the second text's first byte, ends that text at once although the y at 73
    // remains.
    block[72] = 0;
    EXPECT_EQ(joinedModuleTexts(block, pi), "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST(Fields, StoreAndFormatByColumnType) {
    const PageLayout& pi = piLayout();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(pi.blockSize), 0);
    const Column& total = pi.columns[1];
    // The column holds 32 bits without a sign: -1 is stored as four bytes of 0xFF from 8 + 3 * 4 =
    // 20 on and reads back as 2^32 - 1.
    storeFieldText(block, total, 3, "-1");
    EXPECT_EQ(formatField(block, total, 3), "4294967295");
    EXPECT_EQ(block[8 + 12], 0xFF);
    const Column& count = pi.columns[0];
    storeFieldText(block, count, 0, "65537");
    EXPECT_EQ(formatField(block, count, 0), "1");

    const PageLayout& ai = aiAcquisitionLayout();
    std::vector<std::uint8_t> aiBlock(static_cast<std::size_t>(ai.blockSize), 0);
    storeFieldText(aiBlock, ai.columns[2], 7, "20.123456");
    EXPECT_EQ(formatField(aiBlock, ai.columns[2], 7), "20.1235");
}

}  // namespace

#include "blocks/parameter_file.h"

namespace {

TEST(ParameterFileLayout, BlocksFollowEachOtherAndMatchThePageLayouts) {
    // next holds the end of the block before, so a gap or an overlap fails at the block that
    // follows it, and the last end has to be the file's size.
    int next = 0;
    for (const ParameterFileBlock& b : parameterFileBlocks()) {
        EXPECT_EQ(b.offset, next);
        if (b.page) {
            ASSERT_NE(findLayout(*b.page), nullptr);
            EXPECT_EQ(findLayout(*b.page)->blockSize, b.size);
        } else {
            EXPECT_EQ(b.size, kSystemInfoBlockSize);
        }
        next = b.offset + b.size;
    }
    EXPECT_EQ(next, static_cast<int>(kParameterFileSize));
}

}  // namespace
