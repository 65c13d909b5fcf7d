// The quit controller's road through its hooks, the termination route that feeds it, and the
// one-instance guard.

#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "shell/SingleInstance.h"
#include "shell/VolumeApplicationDelegate.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

using Reply = QuitConfirmationController::Reply;

// A quit controller whose hooks write down what they were asked, in order.
struct QuitHarness {
    // Declared before the controller, which is constructed with a reference to it and so has to be
    // destroyed first. Time moves only when a test calls `advance`, so the deadlines are checked
    // without waiting.
    ManualScheduler scheduler;
    QuitConfirmationController quit{scheduler};
    std::vector<std::string> calls;
    // Read by the hook at the moment it is called, so a test may set it after construction, as
    // long as it does so before asking to quit.
    bool confirm = false;
    // The callback the controller handed to `present`, kept so that a test can play the user's
    // reply whenever it likes. It is empty until a question has been presented.
    std::function<void(bool)> answer;
    // The ends of the two asynchronous steps, held back until a test calls them. A null argument
    // reports success and an exception pointer a failure; never calling one plays a step that
    // hangs.
    TerminalAudioDeadline::Done asyncDone;
    TerminalAudioDeadline::Done abandonDone;

    // The hooks capture `this`, so a harness must stay where it was built: a copy's hooks would
    // still write to the original. Without `asynchronous` the last two hooks stay unset and the
    // controller prepares through `prepareTermination` alone.
    explicit QuitHarness(bool asynchronous = false) {
        // The inner lambda copies `name`, since the parameter is gone by the time the controller
        // calls the hook.
        auto note = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
        quit.requiresConfirmation = [this] {
            calls.push_back("requiresConfirmation");
            return confirm;
        };
        quit.prepareTermination = note("prepareTermination");
        quit.beginExitDeadline = note("beginExitDeadline");
        quit.cancelExitDeadline = note("cancelExitDeadline");
        quit.prepareSystemTermination = note("prepareSystemTermination");
        quit.cancelPendingAudioTransition = note("cancelPendingAudioTransition");
        // The returned closure takes the question down again. An answered question is expected to
        // leave no "dismiss" in the list, so that entry marks a question ended by something other
        // than the user.
        quit.present = [this](std::function<void(bool)> a) -> std::function<void()> {
            calls.push_back("present");
            answer = std::move(a);
            return [this] { calls.push_back("dismiss"); };
        };
        quit.replyToTermination = [this](bool t) { calls.push_back(t ? "reply(true)" : "reply(false)"); };
        if (asynchronous)
        {
            quit.prepareAsyncTermination = [this](TerminalAudioDeadline::Done done) {
                calls.push_back("prepareAsyncTermination");
                asyncDone = std::move(done);
            };
            quit.abandonAudioProtection = [this](TerminalAudioDeadline::Done done) {
                calls.push_back("abandonAudioProtection");
                abandonDone = std::move(done);
            };
        }
    }
    using Calls = std::vector<std::string>;
};

TEST(QuitConfirmationController, AnOrdinaryQuitWithNothingSilencedEndsAtOnce) {
    QuitHarness h;
    // The returned `Reply::now` is itself the answer, so no "reply(true)" may follow in the list.
    // A reply is sent through the hook only after `Reply::later`.
    EXPECT_EQ(h.quit.shouldTerminate(false), Reply::now);
    EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "beginExitDeadline", "prepareTermination"}));
}

TEST(QuitConfirmationController, ASystemExitNeverAsks) {
    QuitHarness h;
    h.confirm = true;
    // With `confirm` true, a call to `requiresConfirmation` would have led to a question. Its
    // absence from the list shows that the system flag is looked at first.
    // `prepareSystemTermination` also takes the place of `prepareTermination` here.
    EXPECT_EQ(h.quit.shouldTerminate(true), Reply::now);
    EXPECT_EQ(h.calls, (QuitHarness::Calls{"beginExitDeadline", "cancelPendingAudioTransition", "prepareSystemTermination"}));
}

TEST(QuitConfirmationController, TheAnswerDecidesAndAnotherRequestMeanwhileIsRefused) {
    for (bool quits : {true, false}) {
        QuitHarness h;
        h.confirm = true;
        EXPECT_EQ(h.quit.shouldTerminate(false), Reply::later);
        // The refused request leaves no trace: the lists below hold "requiresConfirmation" and
        // "present" once each, although two requests were made.
        EXPECT_EQ(h.quit.shouldTerminate(false), Reply::cancel) << "a question is open";
        h.answer(quits);
        if (quits) {
            EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "present", "beginExitDeadline",
                                                   "prepareTermination", "reply(true)"}));
        } else {
            EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "present", "reply(false)"}));
        }
    }
}

TEST(QuitConfirmationController, APowerOffNoticeWhileAskingEndsTheQuestionAndQuits) {
    QuitHarness h;
    h.confirm = true;
    h.quit.shouldTerminate(false);
    h.calls.clear();
    // The first request was answered `Reply::later`, so one reply is still owed. The notice
    // settles it with "reply(true)", and only after the question is dismissed and the system
    // preparation has run.
    h.quit.noteSystemTermination();
    EXPECT_EQ(h.calls, (QuitHarness::Calls{"beginExitDeadline", "cancelPendingAudioTransition", "dismiss",
                                           "prepareSystemTermination", "reply(true)"}));
    h.calls.clear();
    // `confirm` is still true and the argument is false, so a forgotten notice would show here as
    // `Reply::later` and a second question.
    EXPECT_EQ(h.quit.shouldTerminate(false), Reply::now) << "the next request is a system exit";
}

TEST(QuitConfirmationController, TheAsynchronousPreparationRepliesLaterAndIsBounded) {
    using namespace std::chrono_literals;
    {
        // Each block builds its own harness, so its call list is empty and its scheduler has not
        // been advanced.
        QuitHarness h(true);
        // Nothing needs confirming here; the answer is `later` purely because the preparation ends
        // through a callback.
        EXPECT_EQ(h.quit.shouldTerminate(false), Reply::later);
        EXPECT_EQ(h.quit.shouldTerminate(false), Reply::cancel) << "a preparation is running";
        h.asyncDone(nullptr);
        EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "beginExitDeadline", "prepareAsyncTermination",
                                               "reply(true)"}))
            << "handed over: the audio is not stopped again";
    }
    {
        // A failed hand-over gives protection up and quits all the same.
        QuitHarness h(true);
        h.quit.shouldTerminate(false);
        h.asyncDone(std::make_exception_ptr(std::runtime_error("no service")));
        // "prepareTermination" is not yet in the list: the controller waits for the abandonment to
        // end, or to run out of time, before it prepares synchronously and replies.
        EXPECT_EQ(h.calls.back(), "abandonAudioProtection");
        h.abandonDone(nullptr);
        EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "beginExitDeadline", "prepareAsyncTermination",
                                               "abandonAudioProtection", "prepareTermination", "reply(true)"}));
    }
    {
        // 1.5 s without an end, then an abandonment that takes longer than its 0.2 s.
        QuitHarness h(true);
        h.quit.shouldTerminate(false);
        // The two steps bracket the limit: at 1499 ms the preparation is still awaited, and at
        // 1499 + 1 = 1500 ms it is given up.
        h.scheduler.advance(1499ms);
        EXPECT_EQ(h.calls.back(), "prepareAsyncTermination");
        h.scheduler.advance(1ms);
        EXPECT_EQ(h.calls.back(), "abandonAudioProtection");
        // The abandonment has its own limit, counted from its start at 1500 ms, so the reply comes
        // at 1700 ms without `abandonDone` having been called.
        h.scheduler.advance(200ms);
        EXPECT_EQ(h.calls, (QuitHarness::Calls{"requiresConfirmation", "beginExitDeadline", "prepareAsyncTermination",
                                               "abandonAudioProtection", "prepareTermination", "reply(true)"}));
        // Both callbacks are still held by the harness and may arrive after the reply. A second
        // "reply(true)" or another preparation would show in the list, whose full content was
        // checked just above.
        h.asyncDone(nullptr);
        h.abandonDone(nullptr);
        EXPECT_EQ(h.calls.back(), "reply(true)") << "late ends change nothing";
    }
    {
        // A logout during the preparation: protection is asked for, nothing is replied.
        QuitHarness h(true);
        h.quit.shouldTerminate(false);
        h.calls.clear();
        // Unlike a notice during an open question, this one is not followed by
        // "prepareSystemTermination" or a reply.
        h.quit.noteSystemTermination();
        h.asyncDone(nullptr);
        // Five seconds is well past 1.5 s + 0.2 s, so a timer left running by the preparation
        // would have fired and added a call.
        h.scheduler.advance(5s);
        EXPECT_EQ(h.calls, (QuitHarness::Calls{"beginExitDeadline", "cancelPendingAudioTransition"}));
        EXPECT_FALSE(h.quit.isPreparingTermination());
    }
}

TEST(QuitConfirmationController, ATerminationTheAppAllowsGoesAheadUnasked) {
    QuitHarness h(true);
    h.confirm = true;
    // This skips the asynchronous preparation as well as the question: both hooks are set, yet the
    // answer is `now` and the synchronous `prepareTermination` runs.
    h.quit.allowsTermination = true;
    EXPECT_EQ(h.quit.shouldTerminate(false), Reply::now);
    EXPECT_EQ(h.calls, (QuitHarness::Calls{"beginExitDeadline", "prepareTermination"}));
}

// An empty `reason` stands for a request that came without one, which must count as an ordinary
// quit.
struct ReasonCase {
    std::optional<std::string> reason;
    bool systemExit;
};

TEST(SystemTerminationReason, OnlySystemExitCodesCount) {
    for (const ReasonCase& c : {ReasonCase{"shut", true}, ReasonCase{"rest", true}, ReasonCase{"rlgo", true},
                                ReasonCase{"logo", true}, ReasonCase{"quia", true}, ReasonCase{"quit", false},
                                ReasonCase{std::nullopt, false}})
        EXPECT_EQ(SystemTerminationReason::isSystemExit(c.reason), c.systemExit) << c.reason.value_or("none");
}

TEST(VolumeApplicationDelegate, EveryRouteIsOneRequestAndOnlyAGrantedOneEndsTheLoop) {
    QuitHarness h;
    int exits = 0;
    // The callback only counts, where an application would end its loop. The delegate refers to
    // the harness's controller, so it is declared after it and destroyed before it.
    VolumeApplicationDelegate delegate(h.quit, [&] { ++exits; });
    h.confirm = true;
    delegate.requestTermination();
    EXPECT_EQ(exits, 0) << "the question is open";
    // Declining closes the question, which leaves the controller free to take the next request
    // instead of refusing it.
    h.answer(false);
    EXPECT_EQ(exits, 0);
    // logind's shutdown notice: the quit controller hears of it first, then one request.
    h.calls.clear();
    delegate.prepareForShutdown(true);
    // `confirm` is still true, so an ordinary request would have started with
    // "requiresConfirmation". Finding the deadline first shows that the notice reached the
    // controller before the request did.
    EXPECT_EQ(h.calls.front(), "beginExitDeadline");
    EXPECT_EQ(exits, 1);
    delegate.requestTermination("logo");
    EXPECT_EQ(exits, 1) << "already ending";
}

// --- One instance

// Asks the instance in `folder` on a thread of its own while this thread's event loop answers.
std::optional<std::string> askWhileServing(const std::filesystem::path& folder, const std::string& message) {
    // `ask` blocks for up to three seconds, and the holder can answer only from this thread's
    // event loop. Asked on this thread, it would wait for a reply that nothing could send. The
    // captured references stay valid because `get` below waits for the thread.
    auto answer = std::async(std::launch::async, [&] {
        return SingleInstance::ask(folder, message, std::chrono::milliseconds(3000));
    });
    // A wait of zero seconds only looks at the state of the future, so the loop keeps serving
    // between checks.
    test::runEventLoopUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

TEST(SingleInstance, ReadsOnlyAWholeReopenLineWithinTheLimit) {
    using Request = SingleInstance::Request;
    // Without a line end, up to 64 bytes may still grow into a request and 65 may not. With one,
    // the whole input may reach 65 bytes: "reopen\n" is 7, so 58 more pass and 59 more do not. The
    // row with a zero byte gives its length, 3 + 1 + 3 + 1 = 8, because a plain literal would stop
    // at "reo" and read as incomplete.
    const std::pair<std::string, Request> rows[] = {
        {"", Request::incomplete},
        {"reop", Request::incomplete},
        {"reopen", Request::incomplete},
        {"reopen\n", Request::reopen},
        {"reopen\r\n", Request::refused},
        {"quit\n", Request::refused},
        {std::string("reo\0pen\n", 8), Request::refused},
        {std::string(64, 'r'), Request::incomplete},
        {std::string(65, 'r'), Request::refused},
        {"reopen\n" + std::string(58, 'x'), Request::reopen},
        {"reopen\n" + std::string(59, 'x'), Request::refused},
    };
    for (const auto& [received, expected] : rows)
        EXPECT_EQ(SingleInstance::readRequest(received), expected) << received.size() << " bytes";
}

TEST(SingleInstance, TheHolderAnswersReopenAndDropsEverythingElse) {
    test::TemporaryDirectory folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    EXPECT_EQ(askWhileServing(folder.path(), "reopen"), "ok");
    EXPECT_EQ(reopened.count(), 1);
    // No value means that no answer came back, which is how a dropped request looks to the one
    // asking.
    EXPECT_EQ(askWhileServing(folder.path(), "quit"), std::nullopt);
    EXPECT_EQ(askWhileServing(folder.path(), std::string(65, 'r')), std::nullopt);
    // Starts like a valid request, but 6 + 60 = 66 characters without a line end are already over
    // the limit.
    EXPECT_EQ(askWhileServing(folder.path(), "reopen" + std::string(60, ' ')), std::nullopt);
    EXPECT_EQ(reopened.count(), 1);

    // From here the request is still understood and answered, but the signal is no longer emitted,
    // so the count stays at one.
    first.setQuitting();
    EXPECT_EQ(askWhileServing(folder.path(), "reopen"), "quitting");
    EXPECT_EQ(reopened.count(), 1);
}

TEST(SingleInstance, ALaterLaunchHandsOverAndAQuittingHoldersLockPassesOn) {
    test::TemporaryDirectory folder;
    // A socket left by a dead instance is replaced.
    test::writeText(folder / SingleInstance::socketName, "stale");
    auto first = std::make_unique<SingleInstance>(folder.path());
    ASSERT_EQ(first->claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first->listen());

    // On another thread for the same reason as in `askWhileServing`: the claim finds the lock
    // taken and asks the holder, which answers from this thread's loop.
    auto second = std::async(std::launch::async, [&] { return SingleInstance(folder.path()).claim(); });
    test::runEventLoopUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(second.get(), SingleInstance::Role::secondary);

    // The holder is quitting: the newcomer waits for the lock and takes it once the holder ends.
    first->setQuitting();
    LogCapture log;
    // Lives outside the lambda so that it outlasts the claim. Should the assertion below fail, the
    // future is destroyed first and waits for the thread, so the object is still there while
    // `claim` runs.
    SingleInstance third(folder.path());
    auto claimed = std::async(std::launch::async, [&] { return third.claim(); });
    // Holds the test until the newcomer has really been told "quitting". If the holder went
    // earlier, the newcomer would simply find a free lock and the waiting would go untested.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return log.contains("answered a later launch: quitting"); }));
    first.reset();
    EXPECT_EQ(claimed.get(), SingleInstance::Role::primary);
}

// A holder killed as a later launch asks it: the kill closes its socket a moment before its lock
// (its other threads are still ending). The launch once took the silence for a running app and
// ended, leaving none; it starts once the lock comes free.
TEST(SingleInstance, ALaunchMeetingAHolderOnItsWayOutStarts) {
    test::TemporaryDirectory folder;
    // The test plays the holder itself. An `flock` lock belongs to the open file description, so
    // it shuts out the later launch's own open of the file even within one process.
    const int lock = ::open((folder / SingleInstance::lockName).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // A listening socket that never answers, as the holder's is while it ends.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / SingleInstance::socketName).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog without an `accept`, so the launch can
    // connect and then hears nothing.
    ASSERT_EQ(::listen(server, 4), 0);

    SingleInstance later(folder.path());
    auto claimed = std::async(std::launch::async, [&] { return later.claim(); });
    pollfd asked{server, POLLIN, 0};
    // A listening socket becomes readable once a connection is pending, so the closes below come
    // after the launch has connected. The socket goes first and the lock second, the order this
    // case is about.
    ASSERT_EQ(::poll(&asked, 1, 30000), 1) << "the later launch never asked";
    ::close(server);
    ::close(lock);
    EXPECT_EQ(claimed.get(), SingleInstance::Role::primary);
}

// Anything at the lock's name that is not a regular file of the user's own once turned the guard
// off silently, and two instances ran side by side: it is reported and replaced, and nothing it
// points at or holds is touched.
TEST(SingleInstance, ALockThatIsNotARegularFileOfTheUsersOwnIsReplaced) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        // Puts the obstacle at the lock's path. `elsewhere` is a regular file, so the dangling
        // link's target below it cannot exist.
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> plant;
    } cases[] = {
        {"fifo", [](const fs::path& lock, const fs::path&) { test::makeFifo(lock); }},
        {"link", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere, lock); }},
        {"dangling link", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", lock); }},
        {"folder", [](const fs::path& lock, const fs::path&) {
             // The file inside keeps the folder from being removed as an empty one and lets the
             // test check that its content survived.
             fs::create_directory(lock);
             test::writeText(lock / "inside", "kept");
         }},
        {"another user's file", [](const fs::path& lock, const fs::path&) {
             test::writeText(lock, "");
             ::chmod(lock.c_str(), 0666);
             // Giving a file to another user id needs root, which is why the loop skips this case
             // for everyone else.
             EXPECT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) continue;
        test::TemporaryDirectory root;
        // `elsewhere` lies outside the runtime folder, so a change to it could only have come
        // through the planted link.
        const fs::path folder = root / "runtime", elsewhere = root / "elsewhere";
        fs::create_directories(folder);
        test::writeText(elsewhere, "not a lock");
        const fs::path lock = folder / SingleInstance::lockName;
        c.plant(lock, elsewhere);

        LogCapture log;
        SingleInstance first(folder);
        EXPECT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(log.contains("is not a regular file of this user's own"));
        // `symlink_status` does not follow links; `status` would report a link to a regular file
        // as regular and hide one left in place.
        EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
        EXPECT_EQ(test::readText(elsewhere), "not a lock");
        if (std::string(c.name) == "folder") {
            // The folder is moved aside under a name ending in the process id: process 4242 would
            // leave "instance.lock.refused-4242".
            EXPECT_EQ(test::readText(folder / ("instance.lock.refused-" + std::to_string(::getpid())) / "inside"), "kept");
        }
        // `first` is still alive, so this shows that the replacement file is really locked and
        // that a later claim meets the same one. It can run on this thread because `first` never
        // called `listen` and needs no event loop to answer.
        EXPECT_EQ(SingleInstance(folder).claim(), SingleInstance::Role::secondary) << "never two instances";
    }
}

TEST(SingleInstance, ARuntimeFolderThatIsNotTheUsersOwnIsRefused) {
    test::TemporaryDirectory root;
    // The folder does not exist yet: the call has to create it, and with access for its owner
    // alone, as the mode below shows.
    EXPECT_TRUE(SingleInstance::ownRuntimeFolder(root / "fresh"));
    struct stat status {};
    ASSERT_EQ(::stat((root / "fresh").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::filesystem::create_directory(root / "target");
    std::filesystem::create_directory_symlink(root / "target", root / "link");
    ::chmod((root / "target").c_str(), 0755);
    // The target is a folder of the user's own, so the link itself is the only ground for refusal.
    // Its mode was set to 0755 so that a tightening to 0700 through the link would show.
    EXPECT_FALSE(SingleInstance::ownRuntimeFolder(root / "link"));
    ASSERT_EQ(::stat((root / "target").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u) << "nothing is changed through a link";
    test::writeText(root / "file", "");
    EXPECT_FALSE(SingleInstance::ownRuntimeFolder(root / "file"));
    // Only root can give the folder away, so other users skip this part.
    if (::getuid() == 0) {
        std::filesystem::create_directory(root / "foreign");
        ::chmod((root / "foreign").c_str(), 0755);
        ASSERT_EQ(::chown((root / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SingleInstance::ownRuntimeFolder(root / "foreign"));
        ASSERT_EQ(::stat((root / "foreign").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0755u) << "another user's folder is left as it is";
    }
}

}  // namespace
}  // namespace tessaly
