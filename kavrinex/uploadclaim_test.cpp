// Claims of upload paths: the last claim owns a path, an earlier one loses
// it for good, letting go of a lost claim leaves the owner alone, and file
// work of the owner is never overlapped by a takeover.
#include "kavrinex/uploadclaim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(UploadClaimTest, TheLastClaimOwnsThePath)
{
    UploadClaim a, b, other;
    EXPECT_FALSE(a.RunIfOwner([] {}));  // nothing claimed yet
    a.Take("/data/kpi/00000001/f");
    other.Take("/data/kpi/00000001/g");
    EXPECT_TRUE(a.RunIfOwner([] {}));
    b.Take("/data/kpi/00000001/f");
    EXPECT_FALSE(a.RunIfOwner([] {}));
    EXPECT_TRUE(b.RunIfOwner([] {}));
    EXPECT_TRUE(other.RunIfOwner([] {}));
    EXPECT_EQ(UploadClaim::ClaimedPaths(), 2u);
    // The loser letting go does not free the path of its new owner.
    a.Release();
    EXPECT_TRUE(b.RunIfOwner([] {}));
    EXPECT_EQ(UploadClaim::ClaimedPaths(), 2u);
    // A lost claim stays lost, even once the taker has gone.
    UploadClaim c;
    c.Take("/data/kpi/00000001/h");
    UploadClaim d;
    d.Take("/data/kpi/00000001/h");
    d.Release();
    EXPECT_FALSE(c.RunIfOwner([] {}));
    // Claiming another path lets go of the first.
    b.Take("/data/kpi/00000001/i");
    other.Release();
    b.Release();
    c.Release();
    EXPECT_EQ(UploadClaim::ClaimedPaths(), 0u);
}

TEST(UploadClaimTest, ATakeoverWaitsForTheWorkInProgress)
{
    UploadClaim first, second;
    first.Take("/data/kpi/00000002/f");
    std::atomic<bool> working{false}, overlapped{false}, first_done{false};
    std::thread writer([&] {
        first.RunIfOwner([&] {
            working = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            first_done = true;
            working = false;
        });
    });
    while (!working && !first_done)
        std::this_thread::yield();
    second.Take("/data/kpi/00000002/f");
    bool ran = second.RunIfOwner([&] { overlapped = working.load(); });
    writer.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(first.RunIfOwner([] {}));
}

}  // namespace
