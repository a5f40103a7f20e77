// Which session writes each upload. A session that announces a file claims
// its path; a later claim of the same path (the device reconnected and
// announced the file again) takes it over, and from then on the earlier
// session may neither append to the receiving file nor publish it. File work
// on a claimed path runs under the path's lock, so a takeover waits for a
// chunk being stored and no chunk is stored after it.
#ifndef QELVOR_KAVRINEX_UPLOADCLAIM_H
#define QELVOR_KAVRINEX_UPLOADCLAIM_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

class UploadClaim {
public:
    UploadClaim() = default;
    ~UploadClaim() { Release(); }
    UploadClaim(const UploadClaim&) = delete;
    UploadClaim& operator=(const UploadClaim&) = delete;

    // Lets go of the path held before, if any, and claims path, taking it
    // over from whichever session held it.
    void Take(const std::string& path);
    // Lets go of the path; a claim already taken over is simply forgotten.
    void Release();
    // Runs work with the path's lock held, provided this claim still owns
    // the path: true; false (work not run) without a claim or once another
    // session has taken the path over.
    bool RunIfOwner(const std::function<void()>& work);

    // Sessions currently holding a claim, for tests.
    static size_t ClaimedPaths();

    // A claimed path's owner and lock (uploadclaim.cpp).
    struct Slot;

private:
    std::shared_ptr<Slot> m_slot;
    std::string m_path;
    uint64_t m_id = 0;
};

#endif
