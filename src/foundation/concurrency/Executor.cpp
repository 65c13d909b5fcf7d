#include "foundation/concurrency/Executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessaly {

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; keep the end of the label, which is its most specific part.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialExecutor::drain() {
    if (isCurrentThread()) return;
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialExecutor::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything posted has run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

ManualExecutor::~ManualExecutor() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a job's captures may post here again.
    dropped.clear();
}

void ManualExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push_back(std::move(work));
            return;
        }
    }
    work = nullptr;  // closing: its captures are released now, outside the lock
}

std::size_t ManualExecutor::runAll() {
    std::size_t count = 0;
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return count;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++count;
    }
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

#if defined(__SANITIZE_THREAD__)
namespace {

// Qt orders a queued job by its own code, which the thread sanitizer does not see: its event queue
// orders the post before the run, and its reference count on the job orders the run before the
// job's destruction, which happens on the posting thread when that thread lets go of the job last.
// The job says both orderings to the sanitizer, on its own address (known without reading memory
// the other thread wrote); other builds post the function as it is.
class AnnouncedJob {
public:
    explicit AnnouncedJob(std::function<void()> work) : work_(std::move(work)) { __tsan_release(this); }
    AnnouncedJob(AnnouncedJob&& other) noexcept : work_(std::move(other.work_)) { __tsan_release(this); }
    AnnouncedJob(const AnnouncedJob&) = delete;
    AnnouncedJob& operator=(const AnnouncedJob&) = delete;
    AnnouncedJob& operator=(AnnouncedJob&&) = delete;
    ~AnnouncedJob() { __tsan_acquire(this); }
    void operator()() {
        __tsan_acquire(this);
        work_();
        __tsan_release(this);
    }

private:
    std::function<void()> work_;
};

}  // namespace
#endif

void postToContext(QObject* context, std::function<void()> work) {
    if (!context) return;
#if defined(__SANITIZE_THREAD__)
    QMetaObject::invokeMethod(context, AnnouncedJob(std::move(work)), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
#endif
}

void QtContextExecutor::post(std::function<void()> work) { postToContext(context_, std::move(work)); }

void postToMainThread(std::function<void()> work) { postToContext(QCoreApplication::instance(), std::move(work)); }

}  // namespace tessaly
