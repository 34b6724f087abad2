// The capture controller with real capture threads and scripted sources: the start-up wait, the
// refusals, the time-out, and a start that follows a stop at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "capture/commands.hpp"
#include "capture/controller.hpp"
#include "capture_test_support.hpp"
#include "shell/headless.hpp"

namespace parlivo::capture {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Event;
using ::testing::IsEmpty;
using testing::TestIdentity;
using Clock = std::chrono::steady_clock;

// What every capture run asked of its source, and places where a test holds a run's thread.
// Shared with the threads, so it outlives whichever side finishes last.
class Runs {
  public:
    // A backend whose every run plays `script`, numbered from 0 in order of creation.
    CaptureBackend backend(Script script) {
        // The lambda owns its own copy of the script and is mutable, so each call replaces
        // `on_call` for the new run without touching the caller's script. It holds the shared
        // state by shared_ptr and not through `this`, which keeps the state alive for as long as
        // the backend or a hook still refers to it.
        return CaptureBackend{
            .names = script.names, .make_source = [self = m_self, script]() mutable {
                int run;
                {
                    // The number is taken and the run's list is added under one lock. Two sources
                    // made at the same time therefore get different numbers, and record() can
                    // index `calls[run]` without a range check.
                    std::lock_guard lock(self->mutex);
                    run = static_cast<int>(self->calls.size());
                    self->calls.emplace_back();
                }
                script.on_call = [self, run](std::string_view call) { self->record(run, call); };
                return std::make_unique<ScriptedSource>(script);
            }};
    }

    // The next time `run` makes this call, its thread stops there until released.
    void hold(int run, std::string call) {
        // The pair may name a run that has not been created yet. Tests use this to place the hold
        // before the start, so that the thread cannot slip past the call.
        std::lock_guard lock(m_self->mutex);
        m_self->holds.insert({run, std::move(call)});
    }
    void release(int run, const std::string& call) {
        // Erasing a hold that was never set does nothing, so the fixture's destructor may release
        // runs blindly. All waiters are woken because parked threads and waiting tests share one
        // condition variable.
        std::lock_guard lock(m_self->mutex);
        m_self->holds.erase({run, call});
        m_self->changed.notify_all();
    }
    // Waits until `run` is held at `call`.
    bool held(int run, const std::string& call) {
        // This looks at `parked` and not at `holds`: a hold only asks the thread to stop, while a
        // parked entry shows that it has arrived. After 5 s the answer is false, so a broken run
        // fails the test instead of hanging it.
        std::unique_lock lock(m_self->mutex);
        return m_self->changed.wait_for(lock, 5s, [&] {
            return m_self->parked.contains({run, call});
        });
    }
    // Waits until `run` has made `call` at least `times` times.
    bool wait_calls(int run, const std::string& call, long times) {
        // Counts are cumulative, so a call made before this wait began satisfies it too. A call
        // that is being held is already counted, because record() notes it before it parks.
        std::unique_lock lock(m_self->mutex);
        return m_self->changed.wait_for(lock, 5s,
                                        [&] { return m_self->count(run, call) >= times; });
    }
    long count(int run, const std::string& call) {
        // Shared::count() does no locking of its own. The wait predicate above calls it with the
        // mutex already held, and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(m_self->mutex);
        return m_self->count(run, call);
    }
    std::vector<std::string> calls(int run) {
        // The list is returned as a copy, since the run's thread may still append to the original
        // once the lock is gone. A run that does not exist yet yields an empty list.
        std::lock_guard lock(m_self->mutex);
        return run < static_cast<int>(m_self->calls.size()) ? m_self->calls[run]
                                                            : std::vector<std::string>{};
    }
    int runs() {
        std::lock_guard lock(m_self->mutex);
        return static_cast<int>(m_self->calls.size());
    }

  private:
    // All members are guarded by `mutex`. The one condition variable serves both directions:
    // capture threads announce calls and parking, and tests announce releases.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::vector<std::string>> calls;
        std::set<std::pair<int, std::string>> holds;
        // The holds at which a thread stands right now. An entry stays a moment longer than its
        // hold, until the released thread wakes and removes it.
        std::set<std::pair<int, std::string>> parked;

        // The caller must hold the mutex. A run not created yet counts as 0 calls, which lets a
        // test wait for calls of a run whose thread has still to make its source.
        long count(int run, const std::string& call) const {
            if (run >= static_cast<int>(calls.size())) {
                return 0;
            }
            return std::count(calls[run].begin(), calls[run].end(), call);
        }
        void record(int run, std::string_view call) {
            // This has to be a unique_lock: the wait below gives the mutex up while the thread is
            // parked. If it were kept, release() could never get in to remove the hold.
            std::unique_lock lock(mutex);
            const std::pair<int, std::string> key{run, std::string(call)};
            // The call is noted before the hold is checked, so a held call already shows in
            // count() and calls().
            calls[run].push_back(key.second);
            changed.notify_all();
            if (holds.contains(key)) {
                parked.insert(key);
                changed.notify_all();
                // The predicate asks for this key alone, so a notification meant for another run
                // or another call puts the thread back to sleep.
                changed.wait(lock, [&] { return !holds.contains(key); });
                parked.erase(key);
            }
        }
    };
    std::shared_ptr<Shared> m_self = std::make_shared<Shared>();
};

// Member order matters here. The shell's callback appends to `events`, and `app` is built from
// `identity` and `shell`, so each is declared after what it uses and destroyed before it.
class ControllerTest : public ::testing::Test {
  protected:
    ~ControllerTest() override {
        // No capture thread may outlive the application handle it emits through.
        stop_system_audio(state);
        // The stop above does not wait for the threads, so the loop does. A test that left early
        // through an ASSERT may have a thread parked, and without the release it would never reach
        // "close". Only "open" and "wait" are released, so a test that holds a run at another call
        // must release it itself or have that call added here.
        for (int run = 0; run < runs.runs(); ++run) {
            runs.release(run, "open");
            runs.release(run, "wait");
            runs.wait_calls(run, "close", 1);
        }
        pump_until([&] { return !state.running(); });
    }

    bool pump_until(const std::function<bool()>& done, Clock::duration timeout = 5s) {
        // The shell runs on the test thread in slices of at most 10 ms. The condition is checked
        // before the deadline, so one that already holds succeeds without running the shell at
        // all, and one that becomes true in the last slice still counts.
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            shell.run(Clock::now() + 10ms, done);
        }
        return true;
    }

    // For audio-state, `payload` is the state the event carries.
    long count_events(const std::string& name, const std::string& payload = {}) const {
        // Object payloads are compared by their "state" member and others as a whole, which is how
        // an audio-error's message string is matched. An empty `payload` counts by name alone. The
        // member is looked up before the name is compared, so every recorded object payload must
        // have a "state", whatever its event; `at` throws otherwise.
        return std::count_if(events.begin(), events.end(), [&](const Event& e) {
            const Json& value = e.payload.is_object() ? e.payload.at("state") : e.payload;
            return e.name == name && (payload.empty() || value == payload);
        });
    }

    long count_log(const std::string& line) const {
        const auto log = identity.log();
        return std::count(log.begin(), log.end(), line);
    }

    static Script idle_script() {
        // Two packets of 960 two-byte frames are 1920 bytes each, so they make two whole audio
        // frames. After them the source has nothing waiting, and the run idles until it is
        // stopped.
        Script script;
        script.packets = testing::make_stream({960, 960}).packets;
        return script;
    }

    TestIdentity identity;
    std::vector<Event> events;
    shell::HeadlessBackend shell{{"main"}, [this](std::string_view, const std::string& message) {
                                     events.push_back(testing::parse_event(message));
                                 }};
    App app{identity.identity(), shell};
    CaptureState state;
    Runs runs;
};

// The refusal must leave the first run untouched: no new source, no stop, and all of its sound
// still delivered.
TEST_F(ControllerTest, ASecondStartIsRefusedAndTheFirstCaptureGoesOn) {
    Script script;
    // 60 packets of 160 two-byte frames are 19200 bytes, which is exactly ten 1920-byte audio
    // frames. That is the number awaited below.
    script.packets = testing::make_stream(std::vector<std::uint32_t>(60, 160)).packets;
    const auto backend = runs.backend(script);
    // The hold is set before the start, so the first run is certain to be alive and parked while
    // the second start is tried.
    runs.hold(0, "wait");

    ASSERT_TRUE(start_system_audio(app, state, backend));
    ASSERT_TRUE(runs.held(0, "wait"));
    const auto second = start_system_audio(app, state, backend);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "系统声音采集已经在运行");
    EXPECT_EQ(runs.runs(), 1);  // no second thread
    EXPECT_TRUE(state.running());

    runs.release(0, "wait");
    EXPECT_TRUE(pump_until([&] { return count_events("audio-frame") == 10; }));
    EXPECT_EQ(runs.count(0, "stop"), 0);
    // The refused start writes the request line as well, hence two. The result line belongs to the
    // one start that got as far as a thread.
    EXPECT_EQ(count_log("WASAPI start requested"), 2);
    EXPECT_EQ(count_log("WASAPI startup result: Ok(())"), 1);

    stop_system_audio(state);
    EXPECT_TRUE(pump_until([&] { return count_events("audio-state", "stopped") == 1; }));
    EXPECT_TRUE(pump_until([&] { return !state.running(); }));
}

TEST_F(ControllerTest, AStopWithNothingRunningChangesNothing) {
    stop_system_audio(state);
    stop_system_audio(state);
    // The shell gets 50 ms to deliver whatever the stops might have posted; without this, the
    // empty event list would prove nothing.
    shell.run(Clock::now() + 50ms);
    EXPECT_FALSE(state.running());
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(identity.log(), IsEmpty());
    EXPECT_TRUE(capture_supported());
}

TEST_F(ControllerTest, AStartWithoutReportTimesOutAndTheThreadLivesOnUntilAStop) {
    const auto backend = runs.backend(idle_script());
    // A thread parked in "open" cannot finish its set-up, so no start-up report arrives within the
    // 300 ms and the start has to time out.
    runs.hold(0, "open");

    const auto started = start_system_audio(app, state, backend, 300ms);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Windows 系统声音采集启动超时");
    EXPECT_EQ(count_log("WASAPI startup timed out"), 1);
    // The time-out gives up the waiting but not the run. The flag stays set while the thread lives
    // on, and that is why the next start is refused and not given a second thread.
    EXPECT_TRUE(state.running());
    const auto again = start_system_audio(app, state, backend, 300ms);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "系统声音采集已经在运行");

    // The page cleans up with a stop; the thread then finishes its set-up and winds down at once.
    stop_system_audio(state);
    runs.release(0, "open");
    ASSERT_TRUE(runs.wait_calls(0, "close", 1));
    // The exact list matters: the set-up still goes through to "start", but there is no "read",
    // because the run was stopped before its first pass.
    EXPECT_THAT(runs.calls(0), ElementsAre("open", "start", "stop", "close"));
    EXPECT_TRUE(pump_until([&] { return count_events("audio-state", "stopped") == 1; }));
    // "capturing" is still announced once, since the announcement belongs to the set-up and comes
    // before the first look at the flag.
    EXPECT_THAT(count_events("audio-state", "capturing"), 1);
    EXPECT_TRUE(pump_until([&] { return !state.running(); }));

    EXPECT_TRUE(start_system_audio(app, state, backend));
}

TEST_F(ControllerTest, AFailedStartAnswersWithTheThreadsMessageAndAllowsANewStart) {
    Script failing = idle_script();
    failing.fail_at = SetupStep::Endpoint;
    failing.failure_description = "Element not found. (0x80070490)";
    const std::string message =
        "WASAPI 系统声音采集失败: Windows returned an error: Element not found. (0x80070490)";

    const auto began = Clock::now();
    // The numbering lives in the shared state and not in the backend, so this run is 0 and the
    // later start, though made from another backend() call, is run 1.
    const auto started = start_system_audio(app, state, runs.backend(failing));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), message);
    // The answer has to come from the thread's report. A start that only noticed the failure by
    // waiting for a report would take longer.
    EXPECT_LT(Clock::now() - began, 4s);
    // The log quotes the message in the notation that DebugNotation tests below. This message has
    // no quotes, backslashes or control characters, so plain concatenation gives the same text.
    EXPECT_EQ(count_log("WASAPI startup result: Err(\"" + message + "\")"), 1);
    EXPECT_TRUE(pump_until([&] { return count_events("audio-error", message) == 1; }));
    // The thread clears the flag as its last step, just after its report.
    EXPECT_TRUE(pump_until([&] { return !state.running(); }));

    EXPECT_TRUE(start_system_audio(app, state, runs.backend(idle_script())));
    EXPECT_EQ(count_log("WASAPI startup result: Ok(())"), 1);
}

TEST_F(ControllerTest, AStartRightAfterAStopNeverLeavesTwoThreadsCapturing) {
    Script script = idle_script();
    // A short idle wait makes the run come round often, so the read counts awaited below are
    // reached quickly.
    script.idle_wait = 1ms;
    const auto backend = runs.backend(script);
    ASSERT_TRUE(start_system_audio(app, state, backend));
    // The script has two packets, so a third read means that the run has used them up and is now
    // going round idle.
    ASSERT_TRUE(runs.wait_calls(0, "read", 3));

    // The first thread is in its wait when the page stops and starts again.
    runs.hold(0, "wait");
    ASSERT_TRUE(runs.held(0, "wait"));
    // The count is taken while the thread is parked, so it cannot change between here and the
    // comparison after the release.
    const long first_reads = runs.count(0, "read");
    stop_system_audio(state);
    // This start is accepted although the first thread still exists, parked in its wait: the stop
    // has already freed the state for a new run.
    ASSERT_TRUE(start_system_audio(app, state, backend));
    ASSERT_TRUE(runs.wait_calls(1, "read", 5));

    runs.release(0, "wait");
    ASSERT_TRUE(runs.wait_calls(0, "close", 1));
    EXPECT_EQ(runs.count(0, "read"), first_reads);  // the first thread read nothing more
    EXPECT_EQ(runs.count(0, "stop"), 1);

    // The first thread's end did not clear the second run's flag: it captures on.
    const long second_reads = runs.count(1, "read");
    // Five reads beyond the count just taken show that the second run is still making progress
    // after the first has closed; the flag alone would not show that.
    EXPECT_TRUE(runs.wait_calls(1, "read", second_reads + 5));
    EXPECT_TRUE(state.running());
    EXPECT_EQ(runs.count(1, "stop"), 0);
    const auto third = start_system_audio(app, state, backend);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "系统声音采集已经在运行");

    stop_system_audio(state);
    ASSERT_TRUE(runs.wait_calls(1, "close", 1));
    // Events are collected over the whole test, so this is one "stopped" from each of the two
    // runs.
    EXPECT_TRUE(pump_until([&] { return count_events("audio-state", "stopped") == 2; }));
    EXPECT_TRUE(pump_until([&] { return !state.running(); }));
}

#ifdef __linux__
// The names of this process's threads, as process listings show them.
std::set<std::string> thread_names() {
    // Linux lists each thread of the process under /proc/self/task, with its name in `comm`. A
    // thread that ends between the listing and the opening gives no line and is skipped. The
    // kernel keeps at most 15 characters, so a longer name would not be found in full.
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.insert(name);
        }
    }
    return names;
}

TEST_F(ControllerTest, TheCaptureThreadIsNamedAfterTheAudioInterface) {
    // Sources are numbered over the life of the fixture, so the first name set gets run 0 and the
    // second run 1. The counter has to move on with each start.
    int run = 0;
    for (const auto& names : {k_pulse_names, k_wasapi_names}) {
        SCOPED_TRACE(names.thread);
        Script script = idle_script();
        script.names = names;
        // The hold keeps the thread alive at a known place while the process's thread names are
        // read.
        runs.hold(run, "wait");
        ASSERT_TRUE(start_system_audio(app, state, runs.backend(script)));
        ASSERT_TRUE(runs.held(run, "wait"));
        EXPECT_THAT(thread_names(), Contains(names.thread));

        stop_system_audio(state);
        runs.release(run, "wait");
        ASSERT_TRUE(runs.wait_calls(run, "close", 1));
        ASSERT_TRUE(pump_until([&] { return !state.running(); }));
        ++run;
    }
}
#endif

TEST(CaptureCommands, AreSynchronousAndTakeNoPageArguments) {
    CaptureState state;
    shell::CommandTable table;
    register_capture_commands(table, state);
    for (const char* name : {"capture_supported", "start_system_audio", "stop_system_audio"}) {
        const auto* command = table.find(name);
        // ASSERT and not EXPECT, because the lines below dereference the pointer.
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->execution, shell::Execution::Sync);
        EXPECT_THAT(command->params, IsEmpty());
    }

    const auto run = [&](App& app, std::string_view name) {
        // The command is bound to an empty argument object and called on the test thread. The
        // lookup is not checked again, as the loop above has already asserted these names; a
        // failed bind or an asynchronous call would throw here.
        auto bound = table.find(name)->bind(name, Json::object());
        return std::get<shell::SyncCall>(bound.value())(app);
    };
    TestIdentity identity;
    shell::HeadlessBackend shell({"main"}, {});
    App app(identity.identity(), shell);
    EXPECT_EQ(run(app, "capture_supported"), Json(true));
    // The commands work on the state they were registered with: a run claimed there refuses a
    // start before any source is opened, and the stop command ends it.
    ASSERT_TRUE(state.claim());
    EXPECT_EQ(run(app, "start_system_audio"),
              std::unexpected(std::string("系统声音采集已经在运行")));
    EXPECT_EQ(run(app, "stop_system_audio"), Json());
    EXPECT_FALSE(state.running());
}

TEST(StartupReport, DebugNotation) {
    struct Case {
        StartupReport report;
        std::string text;
    };
    const Case cases[] = {
        {{}, "Ok(())"},
        {std::unexpected(std::string("设备 \"A\" C:\\x")), R"(Err("设备 \"A\" C:\\x"))"},
        {std::unexpected(std::string("a\nb\tc\rd")), R"(Err("a\nb\tc\rd"))"},
        {std::unexpected(std::string("bell\x07")), R"(Err("bell\u{7}"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_notation(c.report), c.text);
    }
}

TEST(StartupChannel, AChannelClosedWithoutReportEndsTheWaitAtOnce) {
    auto channel = make_startup_channel();
    {
        // Both sending ends are moved into this block and destroyed at its close. Both have to go,
        // since either one left alive could still send a report.
        auto routine_end = std::move(channel.routine_end);
        auto entry_end = std::move(channel.entry_end);
    }
    const auto began = Clock::now();
    EXPECT_FALSE(channel.receiver.wait_for(5s).has_value());
    // Far less than the 5 s allowed, so the wait ended because the channel closed and not because
    // time ran out.
    EXPECT_LT(Clock::now() - began, 1s);
}

TEST(StartupChannel, ASendAfterTheReceiverIsGoneFailsQuietly) {
    auto channel = make_startup_channel();
    // The empty braces make a report that holds no error, which is a successful start.
    EXPECT_TRUE(channel.routine_end.send({}));
    EXPECT_TRUE(channel.receiver.wait_for(0ms).has_value());
    { auto gone = std::move(channel.receiver); }
    // A start that timed out no longer listens, so a late report must come back as false and not
    // throw in the capture thread.
    EXPECT_FALSE(channel.entry_end.send(std::unexpected(std::string("late failure"))));
}

}  // namespace
}  // namespace parlivo::capture
