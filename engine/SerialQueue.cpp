#include "engine/SerialQueue.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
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
    // Requested when the queue stops, for the running task to see.
    std::stop_source stopSource;
};

namespace {

// A thread that a stopped queue left running, until someone joins it. The entry keeps its queue's
// state alive (through `finished`, which points into it), so that the thread never destroys the
// state and the flag stays readable.
struct LeftThread {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> finished;
    LeftThread* next = nullptr;
};

// The list of such threads. Constant-initialised, so that it works from the module's first static
// initialiser to its last static destructor, and holding memory only while it holds a thread:
// nothing of it stays behind once the module's exit has joined them.
constinit std::mutex leftMutex;
constinit LeftThread* leftThreads = nullptr;
// The OwnerHolds held now.
constinit std::atomic<int> ownerHolds {0};

// The module's exit (dlclose, or the process's exit) waits for what is left. Defined after the
// list, so that it is destroyed before it.
struct JoinAtExit {
    ~JoinAtExit() { SerialQueue::joinThreadsLeftRunning(); }
} joinAtExit;

// Joins and frees a chain of entries.
void joinAll(LeftThread* entries)
{
    while (entries != nullptr) {
        LeftThread* const next = entries->next;
        entries->thread.join();
        delete entries;
        entries = next;
    }
}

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
        // A due timer run goes before the tasks waiting, so that a stream of tasks (a flood of
        // datagrams, each read by a task) can hold it up by no more than the one running.
        if (state->timerOn && std::chrono::steady_clock::now() >= state->timerDeadline) {
            timerRun = state->timerHandler;
            const auto now = std::chrono::steady_clock::now();
            state->timerDeadline += state->timerPeriod;
            if (state->timerDeadline <= now)
                state->timerDeadline = now + state->timerPeriod;
        } else if (!state->tasks.empty()) {
            next = std::move(state->tasks.front());
            state->tasks.pop_front();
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
    state_->stopSource.request_stop();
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
    LeftThread* entry = nullptr;
    try {
        entry = new LeftThread;
    } catch (...) {
        // No memory for the entry: the thread ends on its own, unjoined.
        thread.detach();
        return;
    }
    const std::atomic<bool>* const finished = &state->finished;
    entry->finished = std::shared_ptr<const std::atomic<bool>>(std::move(state), finished);
    entry->thread = std::move(thread);
    LeftThread* done = nullptr;
    {
        std::lock_guard guard(leftMutex);
        // Threads that have finished their loop are only returning: join them now, so that the
        // list does not grow while a host makes and releases instances.
        for (LeftThread** link = &leftThreads; *link != nullptr;) {
            LeftThread* const e = *link;
            if (e->finished->load(std::memory_order_acquire)) {
                *link = e->next;
                e->next = done;
                done = e;
            } else {
                link = &e->next;
            }
        }
        entry->next = leftThreads;
        leftThreads = entry;
    }
    joinAll(done);
}

SerialQueue::OwnerHold::OwnerHold() noexcept
{
    ownerHolds.fetch_add(1);
}

SerialQueue::OwnerHold::~OwnerHold()
{
    if (ownerHolds.fetch_sub(1) == 1)
        ownerHolds.notify_all();
}

void SerialQueue::joinThreadsLeftRunning()
{
    const auto self = std::this_thread::get_id();
    for (;;) {
        // A task that holds its owner may be destroying it: its queues' threads are handed over
        // once it lets go. Owners that live on take holds again; only a moment without one counts.
        for (int holds = ownerHolds.load(); holds != 0; holds = ownerHolds.load())
            ownerHolds.wait(holds);
        LeftThread* taken = nullptr;
        {
            std::lock_guard guard(leftMutex);
            // A queue's own thread cannot join itself: its entry stays for a later call.
            for (LeftThread** link = &leftThreads; *link != nullptr;) {
                LeftThread* const e = *link;
                if (e->thread.get_id() != self) {
                    *link = e->next;
                    e->next = taken;
                    taken = e;
                } else {
                    link = &e->next;
                }
            }
        }
        if (taken == nullptr)
            return;
        // Outside the lock: a thread being joined may still hand over another one (a task that
        // drops the last reference to an engine stops the engine's queues).
        joinAll(taken);
    }
}

std::stop_token SerialQueue::stopToken() const
{
    return state_->stopSource.get_token();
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
