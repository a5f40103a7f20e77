// kavrinex, the sync server: start-up, daemon mode, signals, then the accept
// loop until a stop signal.
//   kavrinex [-app] [debug=N]
// "-app" keeps it in the foreground; "debug=N" with N non-zero prints the log
// lines on standard output.
#include "common/daemonize.h"
#include "kavrinex/conf.h"
#include "kavrinex/devstate.h"
#include "kavrinex/listencmd.h"
#include "kavrinex/log.h"
#include "kavrinex/syncclient.h"
#include "mervo/crc32.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

CListenCmd g_acceptrun;

void signal_handler(int sig)
{
    if (sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) {
        g_acceptrun.Stop();
        g_run = 0;
    }
}

namespace {

// Stop signals interrupt the blocking accept (no SA_RESTART), so the server
// stops at once instead of at the next connection.
int route_stop_signals()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        if (sigaction(sig, &action, nullptr) != 0)
            return -1;
    }
    return 0;
}

// Every connection takes a descriptor: allow as many as the system lets this
// process have (the session limit is derived from it).
void raise_descriptor_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        KERR("raise descriptor limit: %s", strerror(errno));
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* debug = had_param(argc, argv, "debug="))
        g_debug = atoi(debug + 6);
    qelvor_check_deamon(argc, argv);

    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr) != 0) {
        KERR("block sigpipe failed!");
        exit(-1);
    }
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    if (route_stop_signals() != 0) {
        KERR("route stop signals failed!");
        exit(-1);
    }

    KLOG("start kavrinex server...");
    unsigned char brenlow[] = "brenlow";
    KLOG("brenlow crc:%u", qelvor_crc32(brenlow, 7));

    raise_descriptor_limit();
    if (conf_load() != 0)
        KERR("conf_load failed, use default configure.");
    // The state file is only read until the port is ours: a second instance,
    // whose bind fails while the first one listens, must change nothing.
    if (create_state_ini() != 0 || load_state_ini() != 0) {
        KERR("create devstate.ini err");
        return 1;
    }
    if (g_acceptrun.Bind() != 0) {
        KERR("CListenCmd::Run() Init failed.");
        return 1;
    }
    // Every device offline before the first connection can be accepted.
    if (reset_state_ini() != 0) {
        KERR("create devstate.ini err");
        return 1;
    }
    if (g_acceptrun.Listen() != 0) {
        KERR("CListenCmd::Run() Init failed.");
        return 1;
    }
    g_acceptrun.Run();
    KLOG("stop kavrinex server...");
    g_acceptrun.Stop();
    flush_state_ini();
    return 0;
}
