// Fuzz target: one device session, authenticated with the right password,
// then fed arbitrary bytes as the rest of its connection. The session runs
// in-process on one end of a socket pair; the other end writes the input and
// swallows the replies. Every 256 inputs the target checks that the sessions
// added nothing to the data tree outside the device's directories.
#include "common/paths.h"
#include "kavrinex/datapath.h"
#include "kavrinex/devstate.h"
#include "kavrinex/ipc.h"
#include "kavrinex/syncclient.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

const uint32_t kFuzzDevice = 0xF0220001;
const char kFuzzPassword[] = "fuzz-pwd";

namespace fs = std::filesystem;

// Names directly in the configuration directory: the session may only
// replace the device state file there.
std::set<std::string> etc_entries()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(QELVOR_ETC_DIR))
        names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> g_etc_before;

// Everything under the data root, as paths relative to it.
std::set<std::string> data_entries()
{
    const fs::path root = fs::path(QELVOR_LOG_DATA_DIR).parent_path();  // without its final "/"
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.insert(it->path().lexically_relative(root).string());
    return paths;
}

std::set<std::string> g_data_before;

bool prepare()
{
    // Every run starts from the same data tree, so a run repeats.
    char dev_id[16];
    snprintf(dev_id, sizeof dev_id, "%08X", kFuzzDevice);
    for (const char* kind : kDeviceKinds)
        fs::remove_all(device_dir(kind, dev_id));
    // A server killed while it replaced the state file (the fault tests do
    // that) leaves its working copy; the first session here would consume it.
    fs::remove(std::string(QELVOR_DEVSTATE_INI) + ".tmp");
    fs::create_directories(QELVOR_ETC_DIR);
    fs::create_directories(QELVOR_LOG_DATA_DIR);
    fs::create_directories(fs::path(QELVOR_KAVRINEX_ERR_LOG).parent_path());
    std::ofstream(QELVOR_SYNCPWD_INI) << "[config]\r\nsync_pwd = " << kFuzzPassword << "\r\n";
    // A small file the session may be asked for.
    std::ofstream(std::string(QELVOR_ETC_DIR) + "fuzz.csv") << "a,b,c\r\n1,2,3\r\n";
    if (create_state_ini() != 0) {
        fprintf(stderr, "no device state file\n");
        abort();
    }
    g_etc_before = etc_entries();
    g_data_before = data_entries();
    return true;
}

// Whatever the sessions added lies in <kind>/<device id text>/ of a known
// kind, and the configuration directory holds the same names as before.
void check_confined()
{
    // The state file's working copy exists while the server writes the file
    // out; once the changes are written it is gone.
    flush_state_ini();
    char dev_id[16];
    snprintf(dev_id, sizeof dev_id, "%08X", kFuzzDevice);
    for (const std::string& path : data_entries()) {
        if (g_data_before.count(path) != 0)
            continue;
        bool inside = false;
        for (const char* kind : kDeviceKinds) {
            const std::string dir = std::string(kind) + "/" + dev_id;
            inside = inside || path == kind || path == dir ||
                     (path.rfind(dir + "/", 0) == 0 && path.find('/', dir.size() + 1) == std::string::npos);
        }
        if (!inside) {
            fprintf(stderr, "written outside the device directories: %s\n", path.c_str());
            abort();
        }
    }
    if (etc_entries() != g_etc_before) {
        fprintf(stderr, "the configuration directory changed\n");
        abort();
    }
}

std::string auth_block()
{
    struct {
        BlockHeader header;
        ClientAuthBlock auth;
    } __attribute__((packed)) block = {};
    block.header = {sizeof block, CMD_AUTH, 0};
    block.auth.dev_id = kFuzzDevice;
    ipc_set_field(block.auth.dev_name, "fuzz");
    ipc_set_field(block.auth.local_ip, "127.0.0.1");
    ipc_set_field(block.auth.city, "nowhere");
    ipc_set_field(block.auth.version, kClientVersion);
    ipc_set_field(block.auth.sync_pwd, kFuzzPassword);
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool prepared = prepare();
    static unsigned long runs = 0;
    (void)prepared;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        perror("socketpair");
        abort();
    }
    const std::string input = auth_block() + std::string(reinterpret_cast<const char*>(data), size);
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = send(pair[1], input.data() + done, input.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        shutdown(pair[1], SHUT_WR);
    });
    std::thread reader([&] {
        char sink[65536];
        while (recv(pair[1], sink, sizeof sink, 0) > 0) {
        }
    });

    SyncClient* session = new SyncClient(0x7F000001);
    session->Serve(pair[0]);  // closes pair[0] and deletes the session

    writer.join();
    reader.join();
    close(pair[1]);
    if (++runs % 256 == 0)
        check_confined();
    return 0;
}
