// The engine's own thread: a queue of tasks carried out one at a time, in
// the order they were given, so that one printer command at a time goes out
// and the windows never wait for the printer. kvitor's windows give it the
// tick, the menu's operations and the dialog's answers; the HTTP interface
// its jobs. Each task runs to its end before the next one begins.
//
// In the caller's mode (the headless tests) there is no thread: a task runs
// at once on the caller's thread, as the engine's members did before (a task
// given while one runs comes after it).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kvitor {

class EngineWorker {
public:
    enum class Mode { OwnThread, CallersThread };
    explicit EngineWorker(Mode mode);
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // Starts the thread: tasks given before wait for it. From then on the
    // engine is the thread's own (Engine::bindToThisThread). Caller's mode:
    // nothing to start.
    void start();
    // Queues a task; callable from any thread.
    void post(std::function<void()> task);
    // True on the engine's thread (in the caller's mode: always).
    bool onEngineThread() const;
    bool ownThread() const { return mode_ == Mode::OwnThread; }
    // Waits until no task is queued or running (tests, and the end).
    void waitIdle();
    // Drops the tasks not begun and waits for the one that runs; then the
    // engine belongs to no thread. Tasks given afterwards are dropped.
    void stop();

private:
    void loop();
    const Mode mode_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;  // a task runs
    bool started_ = false;  // the thread has bound the engine
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace kvitor
