#include "common/daemon_main.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "common/dbinfo.h"
#include "common/frame.h"
#include "common/qoe_center_log.h"

// The database configuration of the process, read before main runs; every
// program started through this frame has it (and ends with status 1 when the
// file cannot be read, before any option is looked at).
CDBPolicy g_DBinfo;

namespace {

void installStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
        g_loger("main", __LINE__, 2, "install signal handler failed!");
}

}  // namespace

int qelvor_daemon_main(int argc, char** argv, const QelvorDaemon& daemon)
{
    if (qelvor_check_version(argc, argv, daemon.name, QELVOR_DAEMON_HISTORY) == 0)
        return 0;
    qelvor_check_deamon(argc, argv);

    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr) != 0) {
        g_loger("main", __LINE__, 2, "block sigpipe failed!");
        return -1;
    }
    keepChildStatus();
    signal(SIGPIPE, SIG_IGN);
    if (!daemon.lateStopSignals)
        installStopSignals();

    CCheckUnique unique(daemon.lockPath);
    if (!unique.check_unique()) {
        printf("\nanother process maybe running exit!\n");
        return 1;
    }
    g_debug = qelvor_check_debug(argc, argv);
    if (daemon.lateStopSignals)
        installStopSignals();

    g_loger.Init(daemon.logDir);
    g_loger("main", __LINE__, 0, "make mid table service is starting");
    daemon.work();
    return 0;
}
