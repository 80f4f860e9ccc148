// How many workers convert at once: a few while the files are tiny, all of
// them once the files grow, and every worker let go when no task is left.

#include "batch/internal/WorkerShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t Tiny = 200;
constexpr int64_t Large = int64_t { 4 } << 20;

// Workers taking Tasks tasks of Bytes each through Share, as the scheduler's
// workers do; returns the most that were inside at once in the second half
// of the tasks, long after the share followed the files.
int RunTasks(TWorkerShare& Share, int Workers, int Tasks, int64_t Bytes)
{
    std::atomic<int> Next = 0;
    std::atomic<int> Inside = 0;
    std::atomic<int> Most = 0;
    std::vector<std::thread> Threads;
    for (int Worker = 0; Worker < Workers; ++Worker)
        Threads.emplace_back([&] {
            for (;;) {
                Share.Enter();
                const int Task = Next++;
                if (Task >= Tasks) {
                    Share.Close();
                    return;
                }
                const int Now = ++Inside;
                if (Task >= Tasks / 2)
                    Most = std::max(Most.load(), Now);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                --Inside;
                Share.Leave(Bytes);
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_GE(Next.load(), Tasks);
    return Most.load();
}

} // namespace

TEST(WorkerShare, FollowsTheBytesOfAFile)
{
    struct TCase {
        int64_t Bytes;
        int Workers;
        int Share;
    };
    const TCase Cases[] = {
        { 0, 15, TWorkerShare::ShareFor(0, 15) },
        { Tiny, 1, 1 },
        { Tiny, 2, 2 },
        { Large, 15, 15 },
        { Large, 64, 64 },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(TWorkerShare::ShareFor(Case.Bytes, Case.Workers), Case.Share) << Case.Bytes << " " << Case.Workers;
    const int TinyShare = TWorkerShare::ShareFor(Tiny, 15);
    EXPECT_GT(TinyShare, 1);
    EXPECT_LT(TinyShare, 8);
    EXPECT_LE(TinyShare, TWorkerShare::ShareFor(64 << 10, 15));
    EXPECT_LE(TWorkerShare::ShareFor(64 << 10, 15), TWorkerShare::ShareFor(Large, 15));
}

TEST(WorkerShare, TinyFilesKeepFewWorkersBusyAndEveryTaskIsTaken)
{
    TWorkerShare Share;
    Share.Open(15);
    const int Most = RunTasks(Share, 15, 3000, Tiny);
    EXPECT_LE(Most, TWorkerShare::ShareFor(Tiny, 15));
    EXPECT_GE(Most, 1);
}

TEST(WorkerShare, LargeFilesWakeTheWaitingWorkers)
{
    TWorkerShare Share;
    Share.Open(8);
    // The share falls to a few for tiny files, then every worker must be
    // let in at once: each waits inside until all eight are.
    for (int Task = 0; Task < 50; ++Task) {
        Share.Enter();
        Share.Leave(Tiny);
    }
    Share.Enter();
    Share.Leave(Large);
    std::mutex Guard;
    std::condition_variable Arrived;
    int Inside = 0;
    bool AllIn = true;
    std::vector<std::thread> Threads;
    for (int Worker = 0; Worker < 8; ++Worker)
        Threads.emplace_back([&] {
            Share.Enter();
            std::unique_lock Lock(Guard);
            ++Inside;
            Arrived.notify_all();
            if (!Arrived.wait_for(Lock, std::chrono::seconds(20), [&] { return Inside == 8; }))
                AllIn = false;
            Lock.unlock();
            Share.Leave(Large);
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_TRUE(AllIn);
}

TEST(WorkerShare, ClosingLetsEveryWaitingWorkerGo)
{
    TWorkerShare Share;
    Share.Open(6);
    for (int Task = 0; Task < 50; ++Task) {
        Share.Enter();
        Share.Leave(Tiny);
    }
    // A worker holds the share's places while the others wait behind it.
    const int Places = TWorkerShare::ShareFor(Tiny, 6);
    for (int Place = 0; Place < Places; ++Place)
        Share.Enter();
    std::atomic<int> Passed = 0;
    std::vector<std::thread> Threads;
    for (int Worker = 0; Worker < 4; ++Worker)
        Threads.emplace_back([&] {
            Share.Enter();
            ++Passed;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Passed.load(), 0);
    Share.Close();
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Passed.load(), 4);
}
