// ostrel: the mid-table builder daemon.
#include "common/daemon_main.h"
#include "common/paths.h"
#include "ostrel/Ostrel.h"

namespace {

void runBuilder()
{
    // Run blocks until the builder stops; the object is freed afterwards, and qelvor_daemon_main
    // receives this function as the daemon's work.
    COstrel* ostrel = new COstrel();
    ostrel->Run();
    delete ostrel;
}

}  // namespace

int main(int argc, char** argv)
{
    QelvorDaemon daemon = {"ostrel", QELVOR_OSTREL_LOCK, QELVOR_OSTREL_LOG_DIR, true, runBuilder};
    return qelvor_daemon_main(argc, argv, daemon);
}
