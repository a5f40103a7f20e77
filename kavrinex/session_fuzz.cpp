// Fuzz target: one device session, authenticated with the right password,
// then fed arbitrary bytes as the rest of its connection. The session runs
// in-process on one end of a socket pair; the other end writes the input and
// swallows the replies. Every 256 inputs the target checks that the session
// wrote nothing outside the device directories.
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

bool prepare()
{
    fs::create_directories(QELVOR_ETC_DIR);
    fs::create_directories(QELVOR_LOG_DATA_DIR);
    fs::create_directories(fs::path(QELVOR_KAVRINEX_ERR_LOG).parent_path());
    std::ofstream(QELVOR_SYNCPWD_INI) << "[config]\r\nsync_pwd = " << kFuzzPassword << "\r\n";
    // A small file the session may be asked for.
    std::ofstream(std::string(QELVOR_ETC_DIR) + "fuzz.csv") << "a,b,c\r\n1,2,3\r\n";
    if (create_state_ini() != 0)
        abort();
    g_etc_before = etc_entries();
    return true;
}

// Every file under the data root lies in <kind>/<device id text>/ of a known kind.
void check_confined()
{
    const fs::path root(QELVOR_LOG_DATA_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), root);
        const int depth = static_cast<int>(std::distance(rel.begin(), rel.end()));
        if (it->is_directory() && depth <= 2)
            continue;
        bool known_kind = false;
        for (const char* kind : kDeviceKinds)
            known_kind = known_kind || *rel.begin() == kind;
        if (!it->is_regular_file() || depth != 3 || !known_kind) {
            fprintf(stderr, "written outside the device directories: %s\n", it->path().c_str());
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
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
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
