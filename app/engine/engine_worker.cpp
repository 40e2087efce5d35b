#include "engine_worker.h"

#include "engine.h"

namespace kvitor {

EngineWorker::EngineWorker(Mode mode) : mode_(mode) {}

EngineWorker::~EngineWorker() { stop(); }

void EngineWorker::start() {
    if (mode_ != Mode::OwnThread || thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    thread_ = std::thread([this] { loop(); });
    // Until the thread holds the engine, other threads' snapshots would read
    // the state while it changes.
    wake_.wait(lock, [this] { return started_; });
}

void EngineWorker::post(std::function<void()> task) {
    if (!task) return;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (mode_ == Mode::OwnThread) {
        wake_.notify_all();
        return;
    }
    // The caller's thread: run now, unless a task runs already (this one
    // was given from inside it and comes after it).
    if (running_) return;
    while (!queue_.empty() && !stopping_) {
        std::function<void()> next = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        lock.unlock();
        next();
        lock.lock();
        running_ = false;
    }
    idle_.notify_all();
}

bool EngineWorker::onEngineThread() const {
    return mode_ == Mode::CallersThread || std::this_thread::get_id() == threadId_;
}

void EngineWorker::waitIdle() {
    std::unique_lock lock(mutex_);
    if (mode_ == Mode::OwnThread && std::this_thread::get_id() == threadId_) return;
    idle_.wait(lock, [this] { return (queue_.empty() || stopping_) && !running_; });
}

void EngineWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_all();
    }
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == threadId_) {
            thread_.detach(); // from a task: the thread ends after it
            return;
        }
        thread_.join();
    }
}

void EngineWorker::loop() {
    Engine::instance().bindToThisThread();
    std::unique_lock lock(mutex_);
    threadId_ = std::this_thread::get_id();
    started_ = true;
    wake_.notify_all();
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        lock.unlock();
        task();
        // What the task changed, for the windows' snapshots.
        Engine::instance().publishSnapshot();
        lock.lock();
        running_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
    lock.unlock();
    Engine::instance().bindToThisThread(false);
}

} // namespace kvitor
