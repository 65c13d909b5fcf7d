/*
 * Turns a failed playback handoff into an error log line and a JSON file. record() logs on the
 * caller's thread, works out the folder from the token and posts the write to a serial queue.
 * flush() posts a marker to that same queue, so the marker is reached once the writes posted ahead
 * of it are through. toJson() and fromJson() must agree on the keys, and an absent optional is
 * simply left out.
 */
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "foundation/Identity.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/restart/RestartAudioFiles.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

namespace tessaly::RestartPlaybackDiagnostics {
namespace {

constexpr Duration flushLimit = std::chrono::milliseconds(500);

const Logger& logger() {
    static const Logger log("RestartPlayback");
    return log;
}

// Created on first use and shared by record() and flush(); flush() relies on this being one queue
// that runs its tasks in order.
SerialExecutor& queue() {
    static SerialExecutor writes(identity::restartPlaybackDiagnosticsQueue);
    return writes;
}

// The fresh UUID gives each failure its own file, so a second failure in the same transition does
// not replace the first.
void persist(const Failure& failure, const std::filesystem::path& folder) {
    RestartAudioFiles::write(failure, folder / ("handoff-failure-" + uuid::makeV4() + ".json"));
}

}  // namespace

OrderedJson Failure::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["date"] = json::finiteNumber(RestartAudioFiles::dateValue(date), "date");
    json["pid"] = pid;
    json["stage"] = stage;
    json["reason"] = reason;
    json["elapsedSeconds"] = json::finiteNumber(elapsedSeconds, "elapsedSeconds");
    if (errorDomain) json["errorDomain"] = *errorDomain;
    if (errorCode) json["errorCode"] = *errorCode;
    if (bridgeReady) json["bridgeReady"] = *bridgeReady;
    if (bridgeDetails) json["bridgeDetails"] = *bridgeDetails;
    if (incomingAcknowledged) json["incomingAcknowledged"] = *incomingAcknowledged;
    if (outputMatches) json["outputMatches"] = *outputMatches;
    return json;
}

Failure Failure::fromJson(const Json& json, std::string_view path) {
    Failure failure;
    failure.date = RestartAudioFiles::requiredDate(json, "date", path);
    failure.pid = json::required<std::int32_t>(json, "pid", path);
    failure.stage = json::required<std::string>(json, "stage", path);
    failure.reason = json::required<std::string>(json, "reason", path);
    failure.elapsedSeconds = json::required<double>(json, "elapsedSeconds", path);
    failure.errorDomain = json::optional<std::string>(json, "errorDomain", path);
    failure.errorCode = json::optional<std::int64_t>(json, "errorCode", path);
    failure.bridgeReady = json::optional<bool>(json, "bridgeReady", path);
    if (auto details = json::optional<Json>(json, "bridgeDetails", path)) {
        const std::string detailsPath = json::joinPath(path, "bridgeDetails");
        if (!details->is_object()) throw JsonReadError(detailsPath, "expected an object");
        auto& map = failure.bridgeDetails.emplace();
        for (const auto& [key, value] : details->items()) {
            map[key] = json::as<std::string>(value, json::joinPath(detailsPath, key));
        }
    }
    failure.incomingAcknowledged = json::optional<bool>(json, "incomingAcknowledged", path);
    failure.outputMatches = json::optional<bool>(json, "outputMatches", path);
    return failure;
}

void record(const Failure& failure, std::string_view token) {
    // snprintf cuts the text at 159 characters plus the terminator, so a huge elapsed value cannot
    // overrun the buffer. With 1.5 s and no error code the line reads "elapsed=1.500000 code=0"; a
    // real code 0 looks the same here, while the file omits the key when there is none.
    char line[160];
    std::snprintf(line, sizeof line, "elapsed=%f code=%lld", failure.elapsedSeconds,
                  static_cast<long long>(failure.errorCode.value_or(0)));
    logger().error("handoff failure: stage=" + failure.stage + " reason=" + failure.reason + " " + line);
    auto folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::quitTransition, token);
    if (!folder) {
        logger().error("handoff diagnostic file not written: the transition token is not a UUID");
        return;
    }
    // The task owns copies of the failure and the folder, since the caller may have dropped both
    // by the time it runs.
    queue().post([failure, folder = *folder] {
        try {
            persist(failure, folder);
        } catch (const std::system_error& error) {
            logger().error("handoff diagnostic file write failed: code=" + std::to_string(error.code().value()));
        } catch (const std::exception&) {
            logger().error("handoff diagnostic file write failed: code=0");
        }
    });
}

bool flush() {
    struct Marker {
        std::mutex mutex;
        std::condition_variable reached;
        bool done = false;
    };
    // Shared with the queued task, which may run after flush() has timed out and returned; a
    // marker on the stack would be gone by then.
    auto marker = std::make_shared<Marker>();
    queue().post([marker] {
        {
            std::lock_guard lock(marker->mutex);
            marker->done = true;
        }
        marker->reached.notify_all();
    });
    std::unique_lock lock(marker->mutex);
    // The predicate covers a marker reached before the wait starts as well as spurious wake-ups;
    // its value at the limit is the answer.
    return marker->reached.wait_for(lock, flushLimit, [&] { return marker->done; });
}

}  // namespace tessaly::RestartPlaybackDiagnostics
