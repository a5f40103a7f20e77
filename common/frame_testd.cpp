// A daemon built on the start-up skeleton for the frame's process tests. The
// first argument picks the program whose frame it copies ("dravik" or
// "ostrel"); the worker writes its pid to <build>/common_frame_test/ready and
// waits for the stop signal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/daemon_main.h"
#include "common/frame.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"

namespace {

const char kReady[] = QELVOR_BINARY_DIR "/common_frame_test/ready";

void announceReady()
{
    std::string tmp = std::string(kReady) + ".tmp";
    FILE* fp = fopen(tmp.c_str(), "w");
    if (!fp)
        return;
    fprintf(fp, "%d\n", (int)getpid());
    fclose(fp);
    rename(tmp.c_str(), kReady);
}

void work()
{
    g_loger("frame_testd", __LINE__, 3, "worker running");
    // The exit status of a shell command must reach the worker that ran it.
    g_loger("frame_testd", __LINE__, 3, "shell exit status %d", system("exit 3"));
    announceReady();
    while (g_nMainRun)
        usleep(10000);
    g_loger("frame_testd", __LINE__, 3, "worker done");
}

const QelvorDaemon kDravik = {"dravik", QELVOR_DRAVIK_LOCK, QELVOR_LOADER_LOG_DIR, false, work};
const QelvorDaemon kOstrel = {"ostrel", QELVOR_OSTREL_LOCK, QELVOR_OSTREL_LOG_DIR, true, work};

}  // namespace

int main(int argc, char** argv)
{
    bool ostrel = argc > 1 && strcmp(argv[1], "ostrel") == 0;
    return qelvor_daemon_main(argc, argv, ostrel ? kOstrel : kDravik);
}
