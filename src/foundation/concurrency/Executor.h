#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace tessaly {

// Where work runs. post() never blocks on the work itself.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// The original's "actor" and serial dispatch queue: one worker thread running posted work in
// order. The destructor finishes what was already posted, then joins.
class SerialExecutor final : public Executor {
public:
    explicit SerialExecutor(std::string label);
    ~SerialExecutor() override;
    void post(std::function<void()> work) override;
    const std::string& label() const { return label_; }
    // Blocks until everything posted before this call has run. Not for the main thread in
    // production; tests and shutdown use it.
    void drain();
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs work inline, at once. For tests and for callers that are already on the right thread.
class InlineExecutor final : public Executor {
public:
    void post(std::function<void()> work) override { work(); }
};

// Queues work until the test runs it: makes "later, on another thread" deterministic.
class ManualExecutor final : public Executor {
public:
    ManualExecutor() = default;
    // Drops what is still queued. A job destroyed here may post more work (a deleter handing its
    // object back): that work is dropped too, never pushed into a queue being destroyed.
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;
    void post(std::function<void()> work) override;
    // Runs queued work, including work posted while running, until the queue is empty.
    // Returns how many items ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

// Delivers work to the thread of a Qt context object through its event loop. When the context
// is destroyed first, the work is dropped: destroying the receiver cancels delivery.
class QtContextExecutor final : public Executor {
public:
    explicit QtContextExecutor(QObject* context) : context_(context) {}
    void post(std::function<void()> work) override;

private:
    QObject* context_;
};

// Posts work to the main thread's event loop (the application object as context).
void postToMainThread(std::function<void()> work);
// Posts work to the thread of `context`, dropped if `context` is destroyed first.
void postToContext(QObject* context, std::function<void()> work);

}  // namespace tessaly
