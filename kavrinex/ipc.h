// The bytes of the sync protocol between a device and the sync server: the
// block header, the records that follow it, the command codes and the limits.
// The server and the device client both build on this header; nothing else
// spells a field offset.
//
// Every integer is a 32-bit little-endian word (or a byte); records are packed
// exactly as they travel, so a received block can be read through them in place.
// Text fields hold a NUL-terminated string; read them only through
// ipc_field_text, which never reads past the field.
#ifndef QELVOR_KAVRINEX_IPC_H
#define QELVOR_KAVRINEX_IPC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records are read and written in the host's byte order");

// Command codes of BlockHeader::cmd.
enum IpcCmd : uint32_t {
    CMD_AUTH = 0,         // ClientAuthBlock / ServerAuthReply
    CMD_FILE_NAME = 1,    // ClientFileNameBlock / ClientCsvFileBlock (a file follows)
    CMD_FILE_DATA = 4,    // ClientFileDataBlock + payload
    CMD_CONFIRM = 5,      // no content, or ClientCsvFileBlock answering CMD_GET_CSV
    CMD_FAIL = 6,         // a chunk could not be stored; the server closes
    CMD_FILE_EXISTS = 9,  // the announced file is already held
    CMD_GET_CSV = 10,     // ClientCsvFileBlock
    CMD_SYNC_END = 11,    // no content, no reply
    CMD_CGI_INFO = 12,    // ClientCgiInfoBlock / ServerCgiInfoReply
};

// Result of ServerAuthReply.
enum IpcAuthResult : uint32_t {
    AUTH_ACCEPTED = 0,
    AUTH_BAD_VERSION = 1,
    AUTH_BAD_PASSWORD = 2,
};

// Result of ServerCgiInfoReply.
enum IpcCgiResult : uint32_t {
    CGI_PWD_MATCH = 0,
    CGI_PWD_DIFFER = 1,
};

// Largest block on the wire, header included (the server's receive buffer).
constexpr int kMaxBlockSize = 0x300000;
// Output area of LZMA packing and unpacking.
constexpr int kLzmaWorkSize = 3194899;
// Largest portion of a file carried by one chunk.
constexpr int kChunkPortion = 0x100000;
// Portions shorter than this travel unpacked.
constexpr int kCompressMin = 256;
// Block offset of a chunk's payload (header and ClientFileDataBlock before it).
constexpr int kFileDataOffset = 26;
// LZMA property bytes at the start of a packed payload, then the stream.
constexpr int kLzmaPropsSize = 5;
constexpr int kLzmaStreamOffset = kFileDataOffset + kLzmaPropsSize;
// Largest unpacked chunk the receiver accepts.
constexpr int kMaxUnpackedChunk = kMaxBlockSize - 14;
// The cipher works in units of this many bytes.
constexpr int kCipherUnit = 8;

// The client version text the server accepts, and the fixed key of the
// payload cipher.
constexpr char kClientVersion[] = "Brenlow Kavrinex Client WLAN3.6";
constexpr char kBufferCipherKey[] = "quembrix";
constexpr int kDefaultSyncPort = 8199;

#pragma pack(push, 1)

struct BlockHeader {
    uint32_t size;   // whole block, header included
    uint32_t cmd;    // IpcCmd
    uint32_t check;  // size ^ cmd in file-data blocks, else 0; never verified
};

// A 12-byte block without content.
typedef BlockHeader ServerConfirm;

struct ClientAuthBlock {
    uint32_t dev_id;    // 0 is refused
    uint32_t realtime;  // 0 configuration channel, else real-time channel
    char dev_name[64];
    char local_ip[16];
    char city[64];
    char version[64];
    char sync_pwd[64];
};

struct ServerAuthReply {
    BlockHeader header;
    uint32_t result;  // IpcAuthResult
};

struct ClientCgiInfoBlock {
    uint32_t reserved;
    char sync_pwd[64];
};

struct ServerCgiInfoReply {
    BlockHeader header;
    uint32_t result;    // IpcCgiResult
    char sync_pwd[64];  // the server's own password
};

struct ClientFileNameBlock {
    char file_name[128];
    uint32_t file_type;
};

struct ClientCsvFileBlock {
    char file_name[128];
    char md5[33];  // 32 upper-case hex digits and a NUL
};

// Follows the header of a CMD_FILE_DATA block; the payload starts right after
// it, at block offset kFileDataOffset.
struct ClientFileDataBlock {
    uint32_t data_size;      // length of the chunk's original data
    uint32_t crc;            // qelvor_crc32 of the payload as sent
    uint32_t unpadded_size;  // block length before cipher padding
    uint8_t compressed;      // 1: LZMA properties and stream follow
    uint8_t last;            // 1 on a file's final chunk
};

#pragma pack(pop)

static_assert(sizeof(BlockHeader) == 12, "BlockHeader");
static_assert(offsetof(BlockHeader, cmd) == 4 && offsetof(BlockHeader, check) == 8, "BlockHeader");

static_assert(sizeof(ClientAuthBlock) == 280, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, realtime) == 4, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, dev_name) == 8, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, local_ip) == 72, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, city) == 88, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, version) == 152, "ClientAuthBlock");
static_assert(offsetof(ClientAuthBlock, sync_pwd) == 216, "ClientAuthBlock");

static_assert(sizeof(ServerAuthReply) == 16, "ServerAuthReply");
static_assert(offsetof(ServerAuthReply, result) == 12, "ServerAuthReply");

static_assert(sizeof(ClientCgiInfoBlock) == 68, "ClientCgiInfoBlock");
static_assert(offsetof(ClientCgiInfoBlock, sync_pwd) == 4, "ClientCgiInfoBlock");

static_assert(sizeof(ServerCgiInfoReply) == 80, "ServerCgiInfoReply");
static_assert(offsetof(ServerCgiInfoReply, result) == 12, "ServerCgiInfoReply");
static_assert(offsetof(ServerCgiInfoReply, sync_pwd) == 16, "ServerCgiInfoReply");

static_assert(sizeof(ClientFileNameBlock) == 132, "ClientFileNameBlock");
static_assert(offsetof(ClientFileNameBlock, file_type) == 128, "ClientFileNameBlock");

static_assert(sizeof(ClientCsvFileBlock) == 161, "ClientCsvFileBlock");
static_assert(offsetof(ClientCsvFileBlock, md5) == 128, "ClientCsvFileBlock");
static_assert(sizeof(BlockHeader) + sizeof(ClientCsvFileBlock) == 173, "ClientCsvFileBlock");

static_assert(sizeof(ClientFileDataBlock) == 14, "ClientFileDataBlock");
static_assert(offsetof(ClientFileDataBlock, crc) == 4, "ClientFileDataBlock");
static_assert(offsetof(ClientFileDataBlock, unpadded_size) == 8, "ClientFileDataBlock");
static_assert(offsetof(ClientFileDataBlock, compressed) == 12, "ClientFileDataBlock");
static_assert(offsetof(ClientFileDataBlock, last) == 13, "ClientFileDataBlock");
static_assert(sizeof(BlockHeader) + sizeof(ClientFileDataBlock) == kFileDataOffset, "ClientFileDataBlock");
static_assert(kMaxUnpackedChunk == 3145714, "largest unpacked chunk");

// The text of a received field: up to its NUL, cut at the field's end.
template <size_t N>
std::string ipc_field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Stores text in a field: at most N - 1 bytes, the rest zero-filled.
template <size_t N>
void ipc_set_field(char (&field)[N], const char* text)
{
    size_t len = strnlen(text, N - 1);
    memcpy(field, text, len);
    memset(field + len, 0, N - len);
}

// Reports a violated programming contract of the block builder and aborts.
// Kept in release builds: a wrong length here would overrun the caller's buffer.
[[noreturn]] void ipc_assert_fail(const char* expr, const char* file, int line);

#define IPC_ASSERT(expr) ((expr) ? (void)0 : ipc_assert_fail(#expr, __FILE__, __LINE__))

// Block builder over a caller-supplied buffer: T1 (the header) at its start,
// T2 (the record) right after it. The caller owns the buffer, which must hold
// the lengths it sets.
template <typename T2, typename T1>
class IpcBufferManage {
public:
    // Zeroes header, record and extrasize bytes after them; the block length
    // becomes their sum.
    IpcBufferManage(char* buffer, int extrasize) : buf(buffer), buf_size(0), header(nullptr), content(nullptr)
    {
        IPC_ASSERT(extrasize >= 0 && buffer);
        buf_size = (int)(sizeof(T1) + sizeof(T2)) + extrasize;
        memset(buf, 0, buf_size);
        header = reinterpret_cast<T1*>(buf);
        content = reinterpret_cast<T2*>(buf + sizeof(T1));
        header->size = buf_size;
    }

    // Sets the command; size = current length, check = size ^ cmd.
    void SetIpcHeader(uint32_t cmd)
    {
        IPC_ASSERT(header);
        header->cmd = cmd;
        header->size = buf_size;
        header->check = header->size ^ header->cmd;
    }

    // Sets the current length and the header's size, and recomputes check.
    void SetBufSize(int size)
    {
        // The assertion text is the one operators know; the formatter keeps it.
        // clang-format off
        IPC_ASSERT(size >= (int)sizeof (T1));
        // clang-format on
        buf_size = size;
        header->size = size;
        header->check = header->size ^ header->cmd;
    }

    int GetBufSize()
    {
        IPC_ASSERT(buf_size >= 0);
        return buf_size;
    }

    char* GetBuffer()
    {
        IPC_ASSERT(buf);
        return buf;
    }

    T2* GetContent()
    {
        IPC_ASSERT(content);
        return content;
    }

private:
    char* buf;
    int buf_size;
    T1* header;
    T2* content;
};

#endif
