// File sending: a device asks for a configuration file with the MD5 of its
// copy (cmd 10); the server answers that the copy is current or sends the
// file as cipher-protected, LZMA-packed chunks, each confirmed by the device.
#include "common/paths.h"
#include "kavrinex/chunk.h"
#include "kavrinex/conf.h"
#include "kavrinex/datapath.h"
#include "kavrinex/devstate.h"
#include "kavrinex/log.h"
#include "kavrinex/lzma.h"
#include "kavrinex/syncclient.h"
#include "mervo/md5.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds 32 hex digits plus the NUL; GetFileMd5 fills a buffer of this size and SendCsvFile tests
// its first byte for "no hash".
const int kMd5TextSize = 33;

#pragma pack(push, 1)
// The whole reply goes out in one SendData call, so packing keeps it free of padding between the
// header and the file block; header.size is set to sizeof reply.
struct CsvFileReply {
    BlockHeader header;
    ClientCsvFileBlock file;
};
#pragma pack(pop)

// Reads exactly len bytes; false on error or early end of file.
bool read_exact(int fd, char* buf, size_t len)
{
    // Short reads are looped over and EINTR retried; a return of 0 (end of file) before len bytes
    // counts as failure, like an error.
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int SyncClient::SendCsvFile()
{
    // A request shorter than a full ClientCsvFileBlock is rejected before any of its fields are
    // read.
    if (content_size() < sizeof(ClientCsvFileBlock)) {
        KERR("buffer content size(%u) is less than sizeof ClientCsvFileBlock", content_size());
        return -1;
    }
    // The receive buffer becomes the send buffer: take the request out first.
    const ClientCsvFileBlock* request = reinterpret_cast<const ClientCsvFileBlock*>(content());
    const std::string name = ipc_field_text(request->file_name);
    const std::string device_md5 = ipc_field_text(request->md5);

    // Only an authenticated session updates the device state.
    if (authenticated())
        set_state_ini(m_szDevId, m_realtime, 1, nullptr, nullptr, nullptr);
    KLOG("start check csv file:%s", name.c_str());

    const std::string path = std::string(QELVOR_ETC_DIR) + name;
    // The hash stays empty when the name is refused or not served, or when hashing fails, and an
    // empty hash makes the reply a plain confirm below.
    char md5[kMd5TextSize] = {0};
    // Anything but a file meant for devices is answered as missing.
    if (!is_plain_file_name(name))
        KERR("refused file name(%s)", name.c_str());
    else if (!is_served_file(name))
        KERR("not a served file(%s)", name.c_str());
    else
        GetFileMd5(path.c_str(), md5);
    if (md5[0] != '\0')
        KLOG("md5:%s", md5);

    CsvFileReply reply;
    memset(&reply, 0, sizeof reply);
    reply.header = {sizeof reply, CMD_CONFIRM, 0};
    // The server hash is upper-case text and == is case-sensitive, so a device that sends
    // lower-case digits of the same hash still gets the file.
    const bool current = md5[0] == '\0' || device_md5 == md5;
    if (current) {
        KLOG("md5 is up-to-date");
    } else {
        // Otherwise the reply names the file and carries the server hash, and the chunks follow
        // it.
        reply.header.cmd = CMD_FILE_NAME;
        ipc_set_field(reply.file.file_name, name.c_str());
        ipc_set_field(reply.file.md5, md5);
    }
    if (SendData(reinterpret_cast<char*>(&reply), sizeof reply) != 1) {
        KERR("Send header err");
        return -1;
    }
    // A current or missing file ends the exchange after the confirm.
    if (current)
        return 0;

    // SendFile returns 1 on success, -1 when the file cannot be opened or is empty, and -2 when a
    // chunk is not sent or not confirmed; every failure becomes -1 here.
    if (SendFile(path.c_str(), m_nSock, m_buffer, m_szlzmauncompress, 0) != 1) {
        KERR("Send File :%s err", path.c_str());
        return -1;
    }
    // The final confirmation is only logged: without it the result is still 0.
    if (WaitForResponse(m_nSock) == 1)
        KLOG("send /tmp/wlan_hotspot.csv success");
    return 0;
}

int SyncClient::SendFile(const char* path, int sock, char* buffer, char*, int)
{
    if (strchr(path, '/') == nullptr) {
        KERR("not found '/'");
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KERR("open file:%s fail,errno:%d,(%s)", path, errno, strerror(errno));
        return -1;
    }
    struct stat st;
    // An empty file is refused rather than sent as zero chunks.
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        KERR("GetFileCrc: file length is zero!");
        close(fd);
        return -1;
    }

    // Each pass reads one portion from NextChunkPortion, compresses and seals it in place in
    // buffer, sends it, and waits for the device's CMD_CONFIRM before reading the next; the loop
    // also stops once g_run is 0.
    uint64_t remaining = static_cast<uint64_t>(st.st_size);
    while (remaining > 0 && g_run != 0) {
        const ChunkPortion portion = NextChunkPortion(remaining);
        IpcBufferManage<ClientFileDataBlock, BlockHeader> block(buffer, portion.len);
        block.GetContent()->data_size = portion.len;
        if (!read_exact(fd, buffer + kFileDataOffset, portion.len)) {
            close(fd);
            KERR("read err path:%s", path);
            return -1;
        }
        remaining -= portion.len;
        block.SetIpcHeader(CMD_FILE_DATA);

        KLOG("before compress size:%d", block.GetBufSize());
        // The compression result is not checked here; the chunk is sealed and sent whatever it
        // returns.
        Compress(block, portion.len, m_szlzmauncompress);
        KLOG("after compress size:%d", block.GetBufSize());
        SealChunk(block, m_encode, portion.last);
        KLOG("after des size:%d", block.GetBufSize());

        if (SendData(buffer, block.GetBufSize()) != 1) {
            KERR("send SyncCfgTable data failed");
            close(fd);
            return -2;
        }
        KLOG("wait for server checksum");
        if (WaitForResponse(sock) != 1) {
            KERR("server repnse checksum err");
            close(fd);
            return -2;
        }
    }
    KLOG("sendfile finished,waiting for response");
    close(fd);
    return 1;
}

int SyncClient::Compress(IpcBufferManage<ClientFileDataBlock, BlockHeader>& buf, int size, char* work)
{
    int result = CompressChunk(buf, size, work);
    if (result != kLzmaOk)
        KERR("lzma compress fail, err NO:%d,send orgin content", result);
    return result;
}

void SyncClient::GetFileMd5(const char* path, char* md5)
{
    // On a hashing failure nothing else is written, so a zero-filled buffer from the caller stays
    // empty.
    md5[kMd5TextSize - 1] = '\0';
    char digest[16];
    std::string file(path);
    // The copy gives MD5_File a writable char pointer.
    if (MD5_File(&file[0], digest) != 1) {
        KERR("md5 convert error file %s", path);
        return;
    }
    MD5_BinResultConvert(reinterpret_cast<unsigned char*>(digest), md5);
    // Upper-case, so that the text matches the form the device's hash is compared against.
    for (int i = 0; md5[i] != '\0'; i++)
        md5[i] = static_cast<char>(toupper(static_cast<unsigned char>(md5[i])));
}

int SyncClient::WaitForResponse(int)
{
    BlockHeader reply;
    // One header is read: -2 when it cannot be received, -1 for any command but CMD_CONFIRM, 1 for
    // a confirm.
    if (ReceiveAll(&reply, sizeof reply) != 0) {
        KERR("receive server reponse  failed");
        return -2;
    }
    if (reply.cmd != CMD_CONFIRM)
        return -1;
    KLOG("receive ServerConfirm ok");
    return 1;
}
