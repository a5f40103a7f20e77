// dravik, the table loader: one loader thread per load policy.
#include <cstdlib>

#include "common/daemon_main.h"
#include "common/paths.h"
#include "dravik/thread_manager.h"

namespace {

void RunLoader()
{
    bool loaded = false;
    {
        CThreadManager manager(QELVOR_TABLE_POLICY_INI);
        loaded = manager.IsLoaded();
        if (loaded) {
            manager.BeginThreads();
            manager.WaitThreadsEnd();
        }
    }
    // Without policies nothing starts: the process ends with a failure status
    // (the lock dies with it).
    if (!loaded)
        exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    QelvorDaemon daemon = {"dravik", QELVOR_DRAVIK_LOCK, QELVOR_LOADER_LOG_DIR, false, RunLoader};
    return qelvor_daemon_main(argc, argv, daemon);
}
