// Upload throughput of the sync server over loopback: 1, 4 and 16 devices
// at once, each sending files as pre-encoded 1 MiB chunks (so the devices
// cost almost nothing and the figure is the server's), beside the in-process
// decode throughput of the same chunk (the ceiling: CRC, cipher, unpacking).
// Figures are bytes of file data stored (or decoded) per second. The second
// argument, when given, is a number of idle devices that stay connected
// (authenticated, saying nothing) while the others upload.
//
// The listener runs in this process on a free port, with the paths of the
// build's sandbox root.
//   build/bench/upload_bench
#include "common/paths.h"
#include "bench/chunk_portions.h"
#include "kavrinex/chunk.h"
#include "kavrinex/conf.h"
#include "kavrinex/datapath.h"
#include "kavrinex/devstate.h"
#include "kavrinex/listencmd.h"
#include "tools/device_client.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPassword[] = "bench-pwd";
const uint32_t kFirstDevice = 0xBE000000;
// Chunks per uploaded file.
const int kChunksPerFile = 4;

// A chunk block of the portion as a device sends it; `last` set or not.
std::string sealed_chunk(const std::string& portion, bool last)
{
    std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    memcpy(block.data() + kFileDataOffset, portion.data(), portion.size());
    int len = EncodeChunk(block.data(), (int)portion.size(), last, cipher, work.data(), nullptr);
    return std::string(block.data(), len);
}

struct Chunks {
    std::string middle;
    std::string last;
};

const Chunks& chunks(bool text)
{
    static const Chunks text_chunks = {sealed_chunk(text_portion(), false),
                                       sealed_chunk(text_portion(), true)};
    static const Chunks random_chunks = {sealed_chunk(random_portion(), false),
                                         sealed_chunk(random_portion(), true)};
    return text ? text_chunks : random_chunks;
}

// The listener of this process, on a free port of the sandbox configuration.
class Server {
public:
    Server()
    {
        std::filesystem::create_directories(QELVOR_ETC_DIR);
        std::filesystem::create_directories(QELVOR_LOG_DATA_DIR);
        std::filesystem::create_directories(std::filesystem::path(QELVOR_KAVRINEX_ERR_LOG).parent_path());
        m_port = free_port();
        std::ofstream(QELVOR_SYNCTABLE_INI) << "[config]\r\nport = " << m_port << "\r\n";
        std::ofstream(QELVOR_SYNCPWD_INI) << "[config]\r\nsync_pwd = " << kPassword << "\r\n";
        if (conf_load() != 0 || create_state_ini() != 0 || reset_state_ini() != 0)
            fprintf(stderr, "upload_bench: sandbox configuration failed\n");
        m_thread = std::thread([this] { m_listener.Run(); });
        // Up once a connection goes through.
        for (int tries = 0; tries < 500; tries++) {
            DeviceSession probe;
            if (probe.Connect("127.0.0.1", m_port, 5) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~Server()
    {
        // The accept loop looks at its flag after the next connection.
        m_listener.Stop();
        DeviceSession wake;
        wake.Connect("127.0.0.1", m_port, 5);
        m_thread.join();
    }

    int Port() const { return m_port; }

private:
    static int free_port()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

    CListenCmd m_listener;
    int m_port = 0;
    std::thread m_thread;
};

Server& server()
{
    static Server instance;
    return instance;
}

// One file of kChunksPerFile pre-encoded chunks; the stored file is removed
// afterwards so the disk does not fill. false on any refusal.
bool upload_one(DeviceSession& device, uint32_t dev_id, const Chunks& file, long n)
{
    const std::string name = "bench-" + std::to_string(n);
    if (device.AnnounceFile(name, 2) < 0)
        return false;
    for (int c = 0; c < kChunksPerFile; c++) {
        const std::string& block = c + 1 < kChunksPerFile ? file.middle : file.last;
        if (device.SendBytes(block.data(), block.size()) != 0 || device.ReceiveConfirm() != CMD_CONFIRM)
            return false;
    }
    if (device.ReceiveConfirm() != CMD_CONFIRM)
        return false;
    char id[16];
    snprintf(id, sizeof id, "%08X", dev_id);
    unlink((device_dir("kpi", id) + name + ".dat").c_str());
    return true;
}

// Connected, authenticated devices that send nothing.
std::vector<std::unique_ptr<DeviceSession>> idle_devices(int count)
{
    std::vector<std::unique_ptr<DeviceSession>> idle;
    for (int i = 0; i < count; i++) {
        idle.emplace_back(new DeviceSession);
        DeviceIdentity id;
        id.dev_id = kFirstDevice + 0x10000 + i;
        id.sync_pwd = kPassword;
        if (idle.back()->Connect("127.0.0.1", server().Port(), 60) != 0 ||
            idle.back()->Authenticate(id) != AUTH_ACCEPTED)
            idle.pop_back();
    }
    return idle;
}

void upload(benchmark::State& state, bool text, int idle_count)
{
    const int devices = static_cast<int>(state.range(0));
    const std::vector<std::unique_ptr<DeviceSession>> idle = idle_devices(idle_count);
    if (static_cast<int>(idle.size()) != idle_count) {
        state.SkipWithError("idle device could not authenticate");
        return;
    }
    const Chunks& file = chunks(text);
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (int d = 0; d < devices; d++) {
        sessions.emplace_back(new DeviceSession);
        DeviceIdentity id;
        id.dev_id = kFirstDevice + d;
        id.sync_pwd = kPassword;
        if (sessions.back()->Connect("127.0.0.1", server().Port(), 60) != 0 ||
            sessions.back()->Authenticate(id) != AUTH_ACCEPTED) {
            state.SkipWithError("device could not authenticate");
            return;
        }
    }
    long round = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<char> ok(devices, 0);
        for (int d = 0; d < devices; d++)
            threads.emplace_back([&, d] { ok[d] = upload_one(*sessions[d], kFirstDevice + d, file, round); });
        for (std::thread& thread : threads)
            thread.join();
        if (std::count(ok.begin(), ok.end(), 0) != 0) {
            state.SkipWithError("upload refused");
            break;
        }
        round++;
    }
    for (auto& session : sessions)
        session->Finish();
    state.SetBytesProcessed(state.iterations() * devices * int64_t(kChunksPerFile) * kChunkPortion);
}

void decode(benchmark::State& state, bool text)
{
    const std::string& sealed = chunks(text).middle;
    std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    for (auto _ : state) {
        // Decoding deciphers in place: start each round from the sealed block.
        memcpy(block.data(), sealed.data(), sealed.size());
        ChunkView view;
        if (DecodeChunk(block.data(), (int)sealed.size(), cipher, work.data(), &view, nullptr) != CHUNK_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(view.data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kChunkPortion));
}

void BM_UploadText(benchmark::State& state)
{
    upload(state, true, 0);
}
BENCHMARK(BM_UploadText)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UploadTextWithIdle(benchmark::State& state)
{
    upload(state, true, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_UploadTextWithIdle)->Args({16, 1000})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UploadRandom(benchmark::State& state)
{
    upload(state, false, 0);
}
BENCHMARK(BM_UploadRandom)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UploadRandomWithIdle(benchmark::State& state)
{
    upload(state, false, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_UploadRandomWithIdle)->Args({16, 1000})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DecodeText(benchmark::State& state)
{
    decode(state, true);
}
BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);

void BM_DecodeRandom(benchmark::State& state)
{
    decode(state, false);
}
BENCHMARK(BM_DecodeRandom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
