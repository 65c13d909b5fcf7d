/*
 * Carries property writes to an audio device and brings back what the device then reports. A
 * request is parked in a map by target, and a queued job takes whatever is parked there when it
 * runs; an in-turn write travels inside its own job instead. A finished job leaves its answer in a
 * deque, from which the main loop or settle() takes the oldest first. The map, the deque and the
 * count of unfinished jobs share one mutex, which is not held during a device call or an answer.
 */
#include "controller/components/outputs/NativeLevelWrites.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>

namespace tessaly {

struct NativeLevelWrites::Shared {
    explicit Shared(AudioHardware& hardware) : hardware(hardware) {}

    struct Waiting {
        Request request;
        Answered answered;
    };

    // Runs the oldest answer not yet run, if any, on the calling (main) thread.
    void runNextAnswer() {
        // Moved out and run after the lock is released, because an answer may ask for another
        // write, which takes the same non-recursive mutex.
        std::function<void()> next;
        {
            std::lock_guard lock(waitingMutex);
            // Empty when settle() has already run the answer this call was posted for.
            if (answers.empty()) return;
            next = std::move(answers.front());
            answers.pop_front();
        }
        next();
    }

    AudioHardware& hardware;
    std::mutex waitingMutex;
    std::map<std::string, Waiting> waiting;
    // Jobs posted to the queue that have not finished, and the answers they left for the main
    // thread in order: each is run once, by the main loop or by settle(), whichever comes first.
    int underWay = 0;
    std::deque<std::function<void()>> answers;
    std::condition_variable changed;
};

NativeLevelWrites::NativeLevelWrites(AudioHardware& hardware, Executor* queue, Executor& mainThread)
    : shared_(std::make_shared<Shared>(hardware)), queue_(queue), mainThread_(mainThread) {}

NativeLevelWrites::~NativeLevelWrites() {
    // Writes still waiting are dropped; the one under way finishes on the queue.
    std::lock_guard lock(shared_->waitingMutex);
    // Jobs still queued for these targets then find nothing and return. An in-turn write is not in
    // this map, so this does not drop it.
    shared_->waiting.clear();
}

void NativeLevelWrites::request(const std::string& target, Request request, Answered answered) {
    {
        std::lock_guard lock(shared_->waitingMutex);
        // False from insert_or_assign means the target was already parked: levels 0.3, 0.5 and 0.7
        // asked before the job runs give one job, which writes 0.7.
        const bool queued =
            !shared_->waiting.insert_or_assign(target, Shared::Waiting{std::move(request), std::move(answered)}).second;
        // The job already queued for the target takes the latest request.
        if (queued) return;
    }
    post([shared = shared_, target]() -> std::optional<std::pair<Answer, Answered>> {
        Shared::Waiting job;
        {
            std::lock_guard lock(shared->waitingMutex);
            const auto found = shared->waiting.find(target);
            // Taken by writeInTurn(), or the owner is gone.
            if (found == shared->waiting.end()) return std::nullopt;
            job = std::move(found->second);
            // Erased before the write starts, so that a request arriving during it counts as new
            // and posts a job of its own.
            shared->waiting.erase(found);
        }
        return std::pair(perform(shared->hardware, job.request), std::move(job.answered));
    });
}

void NativeLevelWrites::writeInTurn(const std::string& target, Request request, Answered answered) {
    // Dropped before the job is queued, so that no job queued earlier for the target writes
    // after this one.
    {
        std::lock_guard lock(shared_->waitingMutex);
        shared_->waiting.erase(target);
    }
    post([shared = shared_, request = std::move(request),
          answered = std::move(answered)]() mutable -> std::optional<std::pair<Answer, Answered>> {
        return std::pair(perform(shared->hardware, request), std::move(answered));
    });
}

void NativeLevelWrites::post(std::function<std::optional<std::pair<Answer, Answered>>()> job) {
    if (!queue_) {
        // The answer runs before the caller's request returns; an empty callback is skipped.
        if (auto done = job(); done && done->second) done->second(done->first);
        return;
    }
    auto deliver = lifetime_.guard([](const Answered& answered, const Answer& answer) {
        if (answered) answered(answer);
    });
    {
        std::lock_guard lock(shared_->waitingMutex);
        // Counted before the job is posted; otherwise settle() could see zero with a write still
        // to run.
        ++shared_->underWay;
    }
    // Captures no `this`, since the job may outlive the owner. The shared state is kept alive by
    // the job, but the hardware and the main-thread executor are plain references and must outlast
    // it.
    queue_->post([shared = shared_, job = std::move(job), &mainThread = mainThread_, deliver]() mutable {
        std::optional<std::pair<Answer, Answered>> done = job();
        {
            // The answer is added and the count lowered under one lock, so settle() cannot find
            // both empty while an answer is on its way.
            std::lock_guard lock(shared->waitingMutex);
            if (done) {
                shared->answers.emplace_back([deliver, answer = done->first, answered = std::move(done->second)]() mutable {
                    deliver(answered, answer);
                });
            }
            --shared->underWay;
        }
        shared->changed.notify_all();
        // Asks for the oldest answer, not necessarily this job's own, which keeps the order when
        // settle() has run some already.
        if (done) mainThread.post([shared] { shared->runNextAnswer(); });
    });
}

bool NativeLevelWrites::settle(std::chrono::milliseconds limit) {
    if (!queue_) return true;
    // One deadline for the whole drain. It is checked only while waiting, so answers that are
    // ready still run after it.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(shared_->waitingMutex);
    for (;;) {
        if (!shared_->answers.empty()) {
            lock.unlock();
            shared_->runNextAnswer();
            lock.lock();
            continue;
        }
        if (shared_->underWay == 0) return true;
        const bool moved = shared_->changed.wait_until(
            lock, until, [this] { return !shared_->answers.empty() || shared_->underWay == 0; });
        // The predicate still failed at the deadline: a job is unfinished.
        if (!moved) return false;
    }
}

NativeLevelWrites::Answer NativeLevelWrites::perform(AudioHardware& hardware, const Request& request) {
    Answer answer;
    bool any = false;
    // Starts false for an empty list, so a request without writes reports not written in either
    // mode. With two controls of which one takes, `any` is true and `every` false.
    bool every = !request.writes.empty();
    for (const auto& [address, value] : request.writes) {
        const bool took = hardware.setPropertyData(request.device, address, value) == status::ok;
        any = any || took;
        every = every && took;
    }
    answer.written = request.needsEveryWrite ? every : any;
    answer.volume = readVolume(hardware, request.device, request.volumeReadBack);
    if (request.muteReadBack) {
        if (const AudioResult<std::uint32_t> mute = hardware.property<std::uint32_t>(request.device, *request.muteReadBack);
            mute.ok()) {
            answer.muted = mute.value != 0;
        }
    }
    // Comes after the read-back, so `muted` tells the state before the mute is cleared.
    if (request.clearsMute) {
        answer.written = hardware.setPropertyData(request.device, *request.clearsMute, PropertyValue(std::uint32_t{0})) ==
                             status::ok &&
                         answer.written;
    }
    return answer;
}

std::optional<float> NativeLevelWrites::readVolume(AudioHardware& hardware, AudioObjectID device,
                                                    const std::vector<PropertyAddress>& addresses) {
    std::vector<float> values;
    for (const PropertyAddress& address : addresses) {
        const AudioResult<float> value = hardware.property<float>(device, address);
        if (value.ok()) values.push_back(value.value);
    }
    // Controls that fail to answer are left out of the divisor too: 0.4, 0.6 and one failure give
    // 0.5. With no values the division would be by zero.
    if (values.empty()) return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0f) / static_cast<float>(values.size());
}

}  // namespace tessaly
