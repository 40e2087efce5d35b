// The engine's thread: its tasks run one at a time, in the order given, on
// a thread of their own; the caller's mode runs them at once; a stop drops
// what has not begun and waits for what runs; other threads read the
// engine's state as the worker last published it.
#include "engine.h"
#include "engine_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kvitor;

namespace {

class EngineWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::instance().reset(); }
    void TearDown() override { Engine::instance().reset(); }
};

TEST_F(EngineWorkerTest, TasksRunInTurnOnTheEnginesThread)
{
    EngineWorker worker(EngineWorker::Mode::OwnThread);
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<bool> onOther{true};
    const std::thread::id caller = std::this_thread::get_id();
    // Given before the start: they wait for it.
    for (int i = 0; i < 3; ++i)
        worker.post([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 30 : 0));
            std::lock_guard lock(mutex);
            ran.push_back(i);
            onOther = onOther && std::this_thread::get_id() != caller && worker.onEngineThread();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ran.empty()) << "nothing runs before the start";
    }
    worker.start();
    // And from other threads, while the first ones run.
    std::thread other([&] {
        for (int i = 3; i < 6; ++i)
            worker.post([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
            });
    });
    other.join();
    worker.waitIdle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(onOther);
    EXPECT_FALSE(worker.onEngineThread());
}

TEST_F(EngineWorkerTest, OtherThreadsReadTheStateAsPublishedAfterEachTask)
{
    EngineWorker worker(EngineWorker::Mode::OwnThread);
    worker.start();
    std::atomic<bool> go{false};
    worker.post([&] {
        EngineSettings settings;
        settings.dataFile = "/srv/shop/out.txt";
        settings.portNumber = 7;
        Engine::instance().configure(settings);
        // Inside the task the engine's own thread sees it at once...
        EXPECT_EQ(Engine::instance().snapshot().portNumber, 7);
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // ...the others once the task is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Engine::instance().snapshot().portNumber, 1) << "not published while the task runs";
    go = true;
    worker.waitIdle();
    EXPECT_EQ(Engine::instance().snapshot().portNumber, 7);
    EXPECT_EQ(Engine::instance().snapshot().jobFile, "/srv/shop/out.txt");
    worker.stop();
    // Stopped: the engine belongs to no thread, whoever calls it sees it live.
    Engine::instance().setPrinterReady(true);
    EXPECT_TRUE(Engine::instance().snapshot().printerReady);
}

TEST_F(EngineWorkerTest, AStopFinishesTheTaskUnderWayAndDropsTheRest)
{
    EngineWorker worker(EngineWorker::Mode::OwnThread);
    worker.start();
    std::atomic<bool> begun{false}, finished{false};
    std::atomic<int> later{0};
    worker.post([&] {
        begun = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    for (int i = 0; i < 3; ++i)
        worker.post([&] { ++later; });
    while (!begun)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.stop();
    EXPECT_TRUE(finished) << "the task under way ends before the stop returns";
    EXPECT_EQ(later, 0) << "the tasks not begun are dropped";
    worker.post([&] { ++later; });
    worker.waitIdle();
    EXPECT_EQ(later, 0) << "nothing runs after the stop";
}

TEST_F(EngineWorkerTest, TheCallersModeRunsATaskAtOnceAndOneGivenInsideItAfterIt)
{
    EngineWorker worker(EngineWorker::Mode::CallersThread);
    worker.start();
    std::vector<std::string> ran;
    worker.post([&] {
        ran.push_back("outer begins");
        worker.post([&] { ran.push_back("inner"); });
        ran.push_back("outer ends");
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
    EXPECT_TRUE(worker.onEngineThread());
    worker.waitIdle();
}

} // namespace
