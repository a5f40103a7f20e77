// Detaching from the terminal and reading start-up options: the part of the
// process frame that every daemon of the system shares, the sync server
// included. It depends on nothing but the C library.
#ifndef QELVOR_COMMON_DAEMONIZE_H
#define QELVOR_COMMON_DAEMONIZE_H

// The first argument after the program name that begins with key, or null.
char* had_param(int argc, char** argv, const char* key);
// 1 with "-app" (foreground); otherwise prints "start daemon OK", detaches and
// returns 0 in the daemon.
int qelvor_check_deamon(int argc, char** argv);
// Detaches the process: fork, setsid, fork, descriptors to /dev/null, cwd "/",
// umask 0, SIGPIPE/SIGINT/SIGHUP/SIGABRT ignored, SIGCHLD at its default.
void _init_daemon();
// Gives SIGCHLD its default action, so that system() and pclose() report the
// exit status of their commands.
void keepChildStatus();

#endif
