#include "engine/SerialQueue.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace listener {

// Shared by the object and its thread, so that a thread detached by a destructor that ran on it
// can still finish its loop safely.
struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::list<Task> tasks;
    bool stopped = false;

    std::function<void()> timerHandler;
    std::chrono::nanoseconds timerPeriod {0};
    std::chrono::steady_clock::time_point timerDeadline;
    bool timerOn = false;

    std::thread thread;
    std::thread::id threadID;
    std::string threadName;
};

SerialQueue::SerialQueue(std::string label, Priority priority)
    : label_(std::move(label))
    , state_(std::make_shared<State>())
{
    state_->threadName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    std::lock_guard guard(state_->mutex);
    state_->thread = std::thread(&SerialQueue::run, state_, priority);
    state_->threadID = state_->thread.get_id();
}

SerialQueue::~SerialQueue()
{
    stop();
}

void SerialQueue::run(std::shared_ptr<State> state, Priority priority)
{
    {
        // Wait until the constructor has stored the thread's id.
        std::lock_guard guard(state->mutex);
    }
    pthread_setname_np(pthread_self(), state->threadName.c_str());
    if (priority == Priority::background) {
        // Linux applies a nice value to the calling thread when given its thread id.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    }

    std::unique_lock lock(state->mutex);
    while (!state->stopped) {
        Task next;
        std::function<void()> timerRun;
        if (!state->tasks.empty()) {
            next = std::move(state->tasks.front());
            state->tasks.pop_front();
        } else if (state->timerOn && std::chrono::steady_clock::now() >= state->timerDeadline) {
            timerRun = state->timerHandler;
            const auto now = std::chrono::steady_clock::now();
            state->timerDeadline += state->timerPeriod;
            if (state->timerDeadline <= now)
                state->timerDeadline = now + state->timerPeriod;
        } else if (state->timerOn) {
            state->wake.wait_until(lock, state->timerDeadline);
            continue;
        } else {
            state->wake.wait(lock);
            continue;
        }
        lock.unlock();
        try {
            if (next)
                next();
            else if (timerRun)
                timerRun();
        } catch (...) {
            // A task's failure stays inside the task; the queue goes on.
        }
        // Destroy the task (and what it captured) outside the lock: its captures may be large or
        // may be the last reference to the queue's owner.
        next = Task();
        timerRun = nullptr;
        lock.lock();
    }
    // Dropped tasks are destroyed here, on the queue's thread, outside the lock.
    auto dropped = std::move(state->tasks);
    state->tasks.clear();
    state->timerHandler = nullptr;
    lock.unlock();
    dropped.clear();
}

SerialQueue::Prepared SerialQueue::prepare(Task task)
{
    Prepared prepared;
    prepared.node_.push_back(std::move(task));
    return prepared;
}

bool SerialQueue::post(Prepared& prepared) noexcept
{
    if (prepared.node_.empty())
        return false;
    std::lock_guard guard(state_->mutex);
    if (state_->stopped)
        return false;
    // Moving a list node between lists allocates nothing.
    state_->tasks.splice(state_->tasks.end(), prepared.node_);
    // Under the lock: once it is released, the task may run and destroy this queue.
    state_->wake.notify_one();
    return true;
}

bool SerialQueue::async(Task task)
{
    // The node is made outside the lock; a refused task is destroyed here, in the caller.
    Prepared prepared = prepare(std::move(task));
    return post(prepared);
}

void SerialQueue::startTimer(std::chrono::nanoseconds period, std::function<void()> handler)
{
    std::function<void()> old;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->stopped)
            return;
        old = std::move(state_->timerHandler);
        state_->timerHandler = std::move(handler);
        state_->timerPeriod = period;
        state_->timerDeadline = std::chrono::steady_clock::now() + period;
        state_->timerOn = true;
    }
    state_->wake.notify_one();
}

void SerialQueue::cancelTimer()
{
    std::function<void()> old;
    {
        std::lock_guard guard(state_->mutex);
        old = std::move(state_->timerHandler);
        state_->timerHandler = nullptr;
        state_->timerOn = false;
    }
    state_->wake.notify_one();
}

bool SerialQueue::timerRunning() const
{
    std::lock_guard guard(state_->mutex);
    return state_->timerOn;
}

void SerialQueue::stop()
{
    std::thread thread;
    {
        std::lock_guard guard(state_->mutex);
        state_->stopped = true;
        state_->timerOn = false;
        thread = std::move(state_->thread);
    }
    state_->wake.notify_one();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == state_->threadID;
}

void SerialQueue::syncOnOwnThread() const
{
#ifndef NDEBUG
    std::fprintf(stderr, "SerialQueue %s: sync called from the queue's own thread\n", label_.c_str());
    std::abort();
#endif
}

} // namespace listener
