#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

namespace listener {

// One thread that runs tasks one at a time in submission order, plus an optional repeating timer
// whose handler runs on the same thread between tasks; a due run goes before the tasks waiting.
//
// Stopping (stop(), stopWithoutWaiting() or destruction) cancels the timer, drops every task
// that has not started and requests a stop on the queue's stop token (stopToken()); the task that
// is running finishes first. A long task watches the token and ends at its next piece of work.
// Dropped tasks are destroyed without being run, so a task must hold what it works on itself (the
// engine's tasks hold the engine weakly).
//
// A queue stopped without waiting, or destroyed from one of its own tasks (the last reference to
// its owner can go away there), leaves its thread to finish that task on its own, touching
// nothing of the stopped object. Such threads are joined by joinThreadsLeftRunning(), which the
// module's exit runs too: no queue thread runs this code once the module is unloaded. The list of
// such threads holds memory only while it holds a thread.
class SerialQueue {
public:
    enum class Priority {
        normal,
        // Best effort: the thread asks the OS for a lower scheduling priority (a nice value of
        // 10 on Linux); when the OS refuses, it runs at normal priority.
        background,
    };

    // A task: any callable without arguments, move-only ones included (a job may own the
    // samples it works on).
    class Task {
    public:
        Task() = default;
        template<class F>
        requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>) Task(F&& fn)
            : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn)))
        {
        }
        void operator()() { impl_->call(); }
        explicit operator bool() const { return impl_ != nullptr; }

    private:
        struct Base {
            virtual ~Base() = default;
            virtual void call() = 0;
        };
        template<class F> struct Impl final : Base {
            explicit Impl(F&& f)
                : fn(std::move(f))
            {
            }
            explicit Impl(const F& f)
                : fn(f)
            {
            }
            void call() override { fn(); }
            F fn;
        };
        std::unique_ptr<Base> impl_;
    };

    // label: the queue's name; its last 15 characters name the thread where the OS allows.
    explicit SerialQueue(std::string label, Priority priority = Priority::normal);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // A task with its place in a queue already allocated, so that queuing it cannot fail for
    // want of memory: a completion built before its job runs is never lost.
    class Prepared {
    public:
        Prepared() = default;
        explicit operator bool() const noexcept { return !node_.empty(); }

    private:
        friend class SerialQueue;
        std::list<Task> node_; // one element
    };

    // Any thread. Allocates (may throw std::bad_alloc); fits any SerialQueue.
    static Prepared prepare(Task task);

    // Any thread; never allocates or throws. Queues a prepared task and leaves `prepared` empty;
    // false when the queue has stopped (or `prepared` is empty), and `prepared` keeps its task.
    bool post(Prepared& prepared) noexcept;

    // Any thread. Queues a task; returns false (and drops it) when the queue has stopped.
    bool async(Task task);

    // Any thread except the queue's own. Runs fn on the queue and returns its result once it ran,
    // or nothing when the queue stopped before running it (void functions give a bool: ran or
    // not). Called from the queue's own thread it would wait for itself forever: a debug build
    // aborts on that mistake; a release build runs fn inline, which keeps the serial order since
    // the caller already is the queue.
    template<class F> auto sync(F&& fn)
    {
        using R = std::invoke_result_t<F&>;
        using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
        if (isCurrent()) {
            syncOnOwnThread();
            if constexpr (std::is_void_v<R>) {
                fn();
                return Out {true};
            } else {
                return Out {fn()};
            }
        }
        auto done = std::make_shared<std::promise<std::conditional_t<std::is_void_v<R>, bool, R>>>();
        auto result = done->get_future();
        auto task = [&fn, done] {
            if constexpr (std::is_void_v<R>) {
                fn();
                done->set_value(true);
            } else {
                done->set_value(fn());
            }
        };
        if (!async(std::move(task)))
            return Out {};
        // A task dropped by stop() destroys its promise unfulfilled: that shows as broken_promise.
        try {
            return Out {result.get()};
        } catch (const std::future_error&) {
            return Out {};
        }
    }

    // Any thread. Starts (or replaces) the repeating timer: the handler first runs one period
    // from now, then every period. A tick that falls behind by more than a period is not made up.
    void startTimer(std::chrono::nanoseconds period, std::function<void()> handler);
    // Any thread. After it returns the timer is not due again; a run that the queue's thread has
    // already taken up may still start and finish.
    void cancelTimer();
    bool timerRunning() const;

    // Any thread. The token that stopping the queue requests a stop on, for tasks to watch.
    std::stop_token stopToken() const;

    // Any thread. Cancels the timer, drops pending tasks, refuses new ones and requests a stop on
    // stopToken(); waits for the task that is running unless called from the queue's own thread.
    // Idempotent.
    void stop();
    // Any thread; never waits. Stops like stop(), but the task that is running finishes on its
    // own, and its thread is joined later by joinThreadsLeftRunning(). Idempotent.
    void stopWithoutWaiting();

    // Held by a task from before it turns the weak reference to what it works on into a strong
    // one until after it has let go of that: the last reference to the owner may go there, on the
    // queue's thread, and the owner's destruction stop its queues. Any thread; never blocks.
    class OwnerHold {
    public:
        OwnerHold() noexcept;
        ~OwnerHold();
        OwnerHold(const OwnerHold&) = delete;
        OwnerHold& operator=(const OwnerHold&) = delete;
    };

    // Any thread but a queue's own, holding no OwnerHold. Waits until no thread holds an
    // OwnerHold (a destruction under way there hands over its threads first), then for every
    // thread that a stopped queue left running, and joins it. The module's exit calls it (a
    // static object's destructor), so that nothing of this code runs after the module is
    // unloaded, also when the host's release of an instance was not the last reference to it;
    // tests and tools call it before they free what tasks still in flight may use.
    static void joinThreadsLeftRunning();

    // Any thread: true when called from this queue's thread.
    bool isCurrent() const;

private:
    struct State;
    void syncOnOwnThread() const;
    static void run(std::shared_ptr<State> state, Priority priority);
    // Marks the queue stopped and hands over its thread (not joinable once taken).
    std::thread halt();
    // Hands a thread that may still be running to joinThreadsLeftRunning().
    static void leaveRunning(std::thread thread, std::shared_ptr<State> state) noexcept;

    std::string label_;
    std::shared_ptr<State> state_;
};

} // namespace listener
