// The start-up skeleton that dravik and ostrel share: each program's main()
// calls qelvor_daemon_main() with its own QelvorDaemon.
#ifndef QELVOR_COMMON_DAEMON_MAIN_H
#define QELVOR_COMMON_DAEMON_MAIN_H

// What differs between the two daemons.
struct QelvorDaemon {
    const char* name;      // shown by "-v": "dravik" or "ostrel"
    const char* lockPath;  // QELVOR_DRAVIK_LOCK or QELVOR_OSTREL_LOCK
    const char* logDir;    // QELVOR_LOADER_LOG_DIR or QELVOR_OSTREL_LOG_DIR
    // false (dravik): the stop signals are handled from before the lock check;
    // true (ostrel): only after the lock and the debug option, so SIGTERM ends
    // the process at once until then.
    bool lateStopSignals;
    // The program's own work: runs on the main thread until it is done (it
    // returns once g_nMainRun is cleared and its workers have ended).
    void (*work)();
};

// History text of the "-v" option.
#define QELVOR_DAEMON_HISTORY "build date : Jan 28 2013"

// Runs the start-up order: version option, daemon mode, SIGPIPE blocked, stop
// signals, single-instance lock, debug option, log, work, wind-down. Returns
// the process exit status (0 normal end or "-v", 1 lock not taken, -1 when
// the signal mask cannot be set).
int qelvor_daemon_main(int argc, char** argv, const QelvorDaemon& daemon);

#endif
