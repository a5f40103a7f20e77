// File reception: an announced upload (cmd 1) is appended chunk by chunk
// (cmd 4) to "<path>.rcving" and published as "<path>.dat" by its last chunk.
// The announcement claims the path (UploadClaim): the file is touched only
// by the session that announced it last.
#include "kavrinex/chunk.h"
#include "kavrinex/datapath.h"
#include "kavrinex/log.h"
#include "kavrinex/syncclient.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kReceivingSuffix[] = ".rcving";
const char kFinalSuffix[] = ".dat";
// Mode of stored files: the loaders and the database server read them.
const mode_t kDataFileMode = 0644;

// Appends len bytes to path; with sync they reach the disk before it returns.
// 0, or -1 after logging.
int append_file(const std::string& path, const char* data, size_t len, bool sync)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kDataFileMode);
    if (fd < 0) {
        KERR("open file(%s) failed", path.c_str());
        return -1;
    }
    KLOG("write data to file:%s,datasize:%zu", path.c_str(), len);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool stored = done == len && (!sync || fsync(fd) == 0);
    // close() can be the first to report a failed write-back.
    if (close(fd) != 0)
        stored = false;
    if (!stored) {
        KERR("write file(%s) failed", path.c_str());
        return -1;
    }
    return 0;
}

// Makes the rename of a file in its directory durable.
void sync_dir(const std::string& file_path)
{
    std::string dir = file_path.substr(0, file_path.rfind('/') + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        KERR("sync dir(%s) failed: %s", dir.c_str(), strerror(errno));
    if (fd >= 0)
        close(fd);
}

}  // namespace

int SyncClient::ProcessFileName()
{
    if (content_size() < sizeof(ClientFileNameBlock)) {
        KERR("buffer content size(%u) is less than sizeof ClientFileNameBlock", content_size());
        return -1;
    }
    const ClientFileNameBlock* announce = reinterpret_cast<const ClientFileNameBlock*>(content());
    const char* kind = kind_of_file_type(announce->file_type);
    if (kind == nullptr) {
        KERR("unknown file type %u", announce->file_type);
        return -1;
    }
    std::string name = ipc_field_text(announce->file_name);
    if (!is_plain_file_name(name)) {
        KERR("refused file name(%s)", name.c_str());
        return -1;
    }
    m_strFilePath = device_dir(kind, m_szDevId) + name;

    // A device that announces the file again (it reconnected) takes the
    // upload over from whichever session had it, and starts it afresh.
    m_claim.Take(m_strFilePath);
    uint32_t cmd = CMD_CONFIRM;
    m_claim.RunIfOwner([&] {
        if (FileNameisExist(m_strFilePath) == 1)
            cmd = CMD_FILE_EXISTS;
        unlink((m_strFilePath + kReceivingSuffix).c_str());
    });
    if (SendConfirm(cmd) != 1) {
        KERR("send ServerConfirm data failed");
        return -1;
    }
    return 0;
}

int SyncClient::FileNameisExist(std::string path)
{
    static const char* const kHeldSuffixes[] = {".dat", ".tmp", ".mid", ".err"};
    struct stat st;
    for (const char* suffix : kHeldSuffixes) {
        if (stat((path + suffix).c_str(), &st) == 0)
            return 1;
    }
    return 0;
}

int SyncClient::ProcessFileData()
{
    if (content_size() < sizeof(ClientFileDataBlock)) {
        KERR("buffer content size(%u) is less than sizeof ClientFileDataBlock", content_size());
        return -1;
    }
    if (m_strFilePath.empty()) {
        KERR("ClientFileData before any file name");
        return FailFileData();
    }
    ChunkView chunk;
    int lzma_result = 0;
    int result = DecodeChunk(m_buffer, static_cast<int>(header()->size), m_encode, m_szlzmauncompress, &chunk,
                             &lzma_result);
    if (result != CHUNK_OK) {
        if (result == CHUNK_CRC_MISMATCH)
            KERR("ClientFileData data crc unmatched.");
        else if (result == CHUNK_DATA_TOO_LONG)
            KERR("data is to long:%u", reinterpret_cast<ClientFileDataBlock*>(content())->data_size);
        else if (result == CHUNK_UNPACK_FAILED)
            KERR("lzma uncompress err NO:%d", lzma_result);
        else
            KERR("ClientFileData refused: %s", ChunkResultText(result));
        int failed = -1;
        if (!m_claim.RunIfOwner([&] { failed = FailFileData(); }))
            SendConfirm(CMD_FAIL);  // the receiving file is another session's now
        return failed;
    }

    // Storing and publishing run under the file's claim, so a takeover
    // never meets a half-stored chunk and nothing is stored after it.
    int stored = -1;
    if (!m_claim.RunIfOwner([&] { stored = StoreChunk(chunk); })) {
        KERR("file(%s) was announced again by another session", m_strFilePath.c_str());
        SendConfirm(CMD_FAIL);
        return -1;
    }
    return stored;
}

int SyncClient::StoreChunk(const ChunkView& chunk)
{
    const std::string receiving = m_strFilePath + kReceivingSuffix;
    const std::string final_name = m_strFilePath + kFinalSuffix;
    const bool last = chunk.last;
    // The last chunk reaches the disk before the file takes its final name.
    if (append_file(receiving, chunk.data, chunk.size, last) != 0)
        return FailFileData();
    if (SendConfirm(CMD_CONFIRM) != 1) {
        KERR("send ServerConfirm data failed");
        return -1;
    }
    if (!last)
        return 0;

    if (rename(receiving.c_str(), final_name.c_str()) != 0) {
        KERR("rename err");
        return FailFileData();
    }
    sync_dir(final_name);
    KLOG("receive file success:%s", final_name.c_str());
    if (SendConfirm(CMD_CONFIRM) != 1) {
        KERR("send ServerConfirm data failed");
        return -1;
    }
    return 0;
}

int SyncClient::FailFileData()
{
    SendConfirm(CMD_FAIL);
    if (!m_strFilePath.empty())
        unlink((m_strFilePath + kReceivingSuffix).c_str());
    return -1;
}
