#include "common/daemonize.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Descriptors closed when detaching.
const int DAEMON_CLOSE_FDS = 256;

// fork() for detaching: the parent leaves at once with 0, a failure ends the
// process with 1. Buffered output is written first so that no copy of it is
// written twice.
void forkAndLeaveParent()
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        _exit(1);
    if (pid > 0)
        _exit(0);
}

}  // namespace

char* had_param(int argc, char** argv, const char* key)
{
    size_t len = strlen(key);
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && strncmp(argv[i], key, len) == 0)
            return argv[i];
    }
    return nullptr;
}

int qelvor_check_deamon(int argc, char** argv)
{
    if (had_param(argc, argv, "-app"))
        return 1;
    printf("start daemon OK\n");
    _init_daemon();
    return 0;
}

// SIGCHLD keeps its default action, which ignores the signal as well but lets
// waitpid collect a child's exit status. Set to "ignore", the kernel reaps every
// child at once, and system() and pclose() return -1 for every command: the
// loader could never see that SQL*Loader ended with 0.
void keepChildStatus()
{
    if (signal(SIGCHLD, SIG_DFL) == SIG_ERR)
        perror("signal SIGCHLD");
}

// Failures after the first fork have nowhere to be reported (the standard
// streams are /dev/null soon after); the detach goes on as far as it can.
void _init_daemon()
{
    forkAndLeaveParent();
    if (setsid() < 0)
        perror("setsid");
    forkAndLeaveParent();
    for (int fd = 0; fd < DAEMON_CLOSE_FDS; ++fd)
        close(fd);
    int fd = open("/dev/null", O_RDWR);  // the lowest free descriptor: 0
    if (fd >= 0 && (dup2(fd, 1) < 0 || dup2(fd, 2) < 0))
        _exit(1);
    if (chdir("/") != 0)
        _exit(1);
    umask(0);
    keepChildStatus();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGABRT, SIG_IGN);
}
