/*
 * Checks the block builder and the field helpers byte by byte. The constructor zeroes exactly the
 * header, record and extra bytes and stores the length. SetIpcHeader and SetBufSize write size,
 * cmd and size ^ cmd in little-endian order. Contract violations abort with their condition text,
 * field reads stop at the field's end, and field stores cut the text and zero-fill the rest.
 */
#include "kavrinex/ipc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies n raw bytes into a vector so that gtest can compare and print whole byte ranges.
std::vector<unsigned char> bytes_of(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

TEST(IpcBufferManage, ConstructZeroesRecordAndExtraAndSetsSize)
{
    // Filled with 'x' so that any byte the constructor leaves alone stays visible.
    std::vector<char> buffer(64, 'x');
    IpcBufferManage<ClientFileDataBlock, BlockHeader> block(buffer.data(), 10);

    // A 12-byte header plus a 14-byte ClientFileDataBlock plus 10 extra bytes gives 36.
    EXPECT_EQ(block.GetBufSize(), 36);
    EXPECT_EQ(block.GetBuffer(), buffer.data());
    EXPECT_EQ(reinterpret_cast<char*>(block.GetContent()), buffer.data() + 12);
    // Only the size word is set; cmd and check stay zero until SetIpcHeader.
    const unsigned char expected[12] = {36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes_of(buffer.data(), 12), bytes_of(expected, 12));
    for (int i = 12; i < 36; i++)
        EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[36], 'x');  // nothing beyond the block is touched
}

TEST(IpcBufferManage, HeaderFieldsAreLittleEndianWithCheck)
{
    std::vector<char> buffer(0x200, 0);
    IpcBufferManage<ClientFileDataBlock, BlockHeader> block(buffer.data(), 0);
    block.SetIpcHeader(CMD_FILE_DATA);
    // SetBufSize after SetIpcHeader recomputes check from the new size and the cmd already stored.
    block.SetBufSize(0x1A2);

    // size 0x1A2, cmd 4, check 0x1A2 ^ 4 = 0x1A6
    const unsigned char expected[12] = {0xA2, 0x01, 0, 0, 4, 0, 0, 0, 0xA6, 0x01, 0, 0};
    EXPECT_EQ(bytes_of(buffer.data(), 12), bytes_of(expected, 12));
    EXPECT_EQ(block.GetBufSize(), 0x1A2);
}

TEST(IpcBufferManage, SetIpcHeaderTakesTheCurrentLength)
{
    std::vector<char> buffer(64, 0);
    IpcBufferManage<ClientFileDataBlock, BlockHeader> block(buffer.data(), 5);
    // With 5 extra bytes the length is 12 + 14 + 5 = 31, taken without any SetBufSize call.
    block.SetIpcHeader(CMD_FILE_DATA);
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(buffer.data());
    EXPECT_EQ(header->size, 31u);
    EXPECT_EQ(header->cmd, 4u);
    EXPECT_EQ(header->check, 31u ^ 4u);
}

TEST(IpcBufferManageDeathTest, ContractViolationsAbortWithTheirCondition)
{
    std::vector<char> buffer(64, 0);
    // The block is wrapped in parentheses because the comma in the template arguments would
    // otherwise split the macro's arguments.
    EXPECT_DEATH((IpcBufferManage<ClientFileDataBlock, BlockHeader>(buffer.data(), -1)),
                 "extrasize >= 0 && buffer");
    EXPECT_DEATH((IpcBufferManage<ClientFileDataBlock, BlockHeader>(nullptr, 0)), "extrasize >= 0 && buffer");
    IpcBufferManage<ClientFileDataBlock, BlockHeader> block(buffer.data(), 0);
    // The pattern is a regular expression, so the parentheses of the assertion text are escaped;
    // 11 is one byte short of a header.
    EXPECT_DEATH(block.SetBufSize(11), "size >= \\(int\\)sizeof \\(T1\\)");
    block.SetBufSize(12);  // a header alone is a valid block
    EXPECT_EQ(block.GetBufSize(), 12);
}

TEST(IpcFields, TextIsReadOnlyWithinItsField)
{
    ClientAuthBlock auth;
    // Filling with 'A' leaves no NUL in any field.
    memset(&auth, 'A', sizeof auth);
    EXPECT_EQ(ipc_field_text(auth.local_ip), std::string(16, 'A'));  // no NUL: cut at the end
    // A NUL at index 3 ends the text after three bytes.
    auth.version[3] = 0;
    EXPECT_EQ(ipc_field_text(auth.version), "AAA");
}

TEST(IpcFields, SetFieldCutsAndZeroFills)
{
    ClientCsvFileBlock csv;
    memset(&csv, 'x', sizeof csv);
    // md5 has 33 bytes, so at most 32 characters are stored and byte 32 becomes the NUL.
    ipc_set_field(csv.md5, "0123456789ABCDEF0123456789ABCDEF-too-long");
    EXPECT_EQ(std::string(csv.md5), "0123456789ABCDEF0123456789ABCDEF");
    ipc_set_field(csv.file_name, "a.csv");
    EXPECT_EQ(std::string(csv.file_name), "a.csv");
    // Every byte after the 5-character name, up to the field's end, must be zero rather than the
    // earlier 'x' fill.
    for (size_t i = 5; i < sizeof csv.file_name; i++)
        EXPECT_EQ(csv.file_name[i], 0) << i;
}

}  // namespace
