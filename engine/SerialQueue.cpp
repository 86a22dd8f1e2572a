#include "engine/SerialQueue.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

#include <pthread.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__)
#include <pthread/qos.h>
#endif

namespace listener {

// Shared by the object and its thread, so that a thread left running by a queue that is gone can
// still finish its loop safely.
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
    // Set by the thread as the last thing it does with the state.
    std::atomic<bool> finished {false};
};

namespace {

// The threads that stopped queues left running, until someone joins them. Each entry keeps its
// queue's state alive (through `finished`, which points into it), so that the thread never
// destroys the state and the flag stays readable.
struct ThreadsLeftRunning {
    struct Entry {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> finished;
    };
    std::mutex mutex;
    std::list<Entry> entries; // a list, so that entries move between lists without allocating
};

// Never destroyed: threads may still hand themselves over while the module's statics go.
ThreadsLeftRunning& threadsLeftRunning()
{
    static ThreadsLeftRunning* const threads = new ThreadsLeftRunning;
    return *threads;
}

// The module's exit (dlclose, or the process's exit) waits for what is left.
struct JoinAtExit {
    ~JoinAtExit() { SerialQueue::joinThreadsLeftRunning(); }
} joinAtExit;

} // namespace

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
#if defined(__APPLE__)
    pthread_setname_np(state->threadName.c_str()); // names the calling thread only
#else
    pthread_setname_np(pthread_self(), state->threadName.c_str());
#endif
    if (priority == Priority::background) {
#if defined(__linux__)
        // Linux applies a nice value to the calling thread when given its thread id.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#elif defined(__APPLE__)
        (void)pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#endif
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
    auto handler = std::move(state->timerHandler);
    state->timerHandler = nullptr;
    lock.unlock();
    dropped.clear();
    handler = nullptr;
    state->finished.store(true, std::memory_order_release);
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

std::thread SerialQueue::halt()
{
    std::thread thread;
    {
        std::lock_guard guard(state_->mutex);
        state_->stopped = true;
        state_->timerOn = false;
        thread = std::move(state_->thread);
    }
    state_->wake.notify_one();
    return thread;
}

void SerialQueue::stop()
{
    std::thread thread = halt();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        leaveRunning(std::move(thread), state_);
    else
        thread.join();
}

void SerialQueue::stopWithoutWaiting()
{
    std::thread thread = halt();
    if (thread.joinable())
        leaveRunning(std::move(thread), state_);
}

void SerialQueue::leaveRunning(std::thread thread, std::shared_ptr<State> state) noexcept
{
    std::list<ThreadsLeftRunning::Entry> done;
    try {
        // What may fail (allocating, locking) comes first, while the thread is still ours to
        // detach.
        ThreadsLeftRunning& left = threadsLeftRunning();
        std::list<ThreadsLeftRunning::Entry> entry(1);
        entry.back().finished = std::shared_ptr<const std::atomic<bool>>(state, &state->finished);
        std::lock_guard guard(left.mutex);
        entry.back().thread = std::move(thread);
        // Threads that have finished their loop are only returning: join them now, so that the
        // list does not grow while a host makes and releases instances.
        for (auto it = left.entries.begin(); it != left.entries.end();) {
            const auto next = std::next(it);
            if (it->finished->load(std::memory_order_acquire))
                done.splice(done.end(), left.entries, it);
            it = next;
        }
        left.entries.splice(left.entries.end(), entry);
    } catch (...) {
        // No memory for the entry: the thread ends on its own, unjoined.
        if (thread.joinable())
            thread.detach();
    }
    for (auto& finished : done)
        finished.thread.join();
}

void SerialQueue::joinThreadsLeftRunning()
{
    ThreadsLeftRunning& left = threadsLeftRunning();
    const auto self = std::this_thread::get_id();
    for (;;) {
        std::list<ThreadsLeftRunning::Entry> taken;
        {
            std::lock_guard guard(left.mutex);
            // A queue's own thread cannot join itself: its entry stays for a later call.
            for (auto it = left.entries.begin(); it != left.entries.end();) {
                const auto next = std::next(it);
                if (it->thread.get_id() != self)
                    taken.splice(taken.end(), left.entries, it);
                it = next;
            }
        }
        if (taken.empty())
            return;
        // Outside the lock: a thread being joined may still hand over another one (a task that
        // drops the last reference to an engine stops the engine's queues).
        for (auto& entry : taken)
            entry.thread.join();
    }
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
