// The capture engine on the test thread with a scripted source: framing, counters, progress
// lines, events and failures, followed step by step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "capture/engine.hpp"
#include "capture_test_support.hpp"

namespace parlivo::capture {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Event;
using testing::ImmediateSink;
using ::testing::IsEmpty;
using testing::make_stream;
using testing::TestIdentity;

// The expected messages below contain this text in full, so a change here has to be made there
// too.
constexpr std::string_view k_description = "scripted failure (0x80004005)";

class EngineTest : public ::testing::Test {
  protected:
    EngineTest() {
        // Events go into `timeline` next to the source's calls, which lets the tests check the
        // order between the two. This runs on the test thread, so no lock is needed.
        sink.on_event = [this](const Event& event) {
            events.push_back(event);
            timeline.push_back(event.name == "audio-frame"
                                   ? "frame"
                                   : event.name + ":" + testing::state_of(event.payload));
        };
    }

    // The count is raised before it is compared, so reads are numbered from 1 and a `stop_at_read`
    // of 0 never matches; such a test must end the run in some other way. A test that replaces
    // `on_call` afterwards loses both this stop and the timeline entries of the source's calls.
    Script script_with(std::vector<ScriptedPacket> packets, int stop_at_read) {
        Script script;
        script.packets = std::move(packets);
        script.idle_wait = 0ms;
        script.on_call = [this, stop_at_read](std::string_view call) {
            timeline.emplace_back(call);
            // A stop that arrives while the source hands out this packet.
            if (call == "read" && ++reads == stop_at_read) {
                running->store(false);
            }
        };
        return script;
    }

    // Runs the routine as the capture thread would, with its start-up report kept.
    std::expected<void, std::string> run_routine(const Script& script) {
        auto channel = make_startup_channel();
        std::expected<void, std::string> outcome;
        {
            // The source lives in its own block so that it is gone before the report is read and
            // the timeline is looked at.
            ScriptedSource source(script);
            outcome = capture_routine(sink, *running, channel.routine_end, source, script.names);
        }
        // No waiting is needed: the routine has returned, so its report is either in the channel
        // already or will not come.
        report = channel.receiver.wait_for(0ms);
        return outcome;
    }

    // The whole thread entry, run on the test thread.
    void run_entry(const Script& script) {
        // Unlike run_routine(), this goes through the thread's entry, which gets the backend and
        // both sending ends, clears the flag at the end and turns a failure into an "audio-error"
        // event. The failure tests use it for that reason.
        auto channel = make_startup_channel();
        capture_thread_entry(CaptureRun{.sink = &sink,
                                        .running = running,
                                        .routine_end = std::move(channel.routine_end),
                                        .entry_end = std::move(channel.entry_end),
                                        .backend = scripted_backend(script)});
        report = channel.receiver.wait_for(0ms);
    }

    std::vector<std::vector<std::uint8_t>> frames() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& event : events) {
            if (event.name == "audio-frame") {
                out.push_back(testing::frame_bytes(event.payload));
            }
        }
        return out;
    }

    // For every frame, how many packets had been read when it was emitted.
    std::vector<int> reads_before_frames() const {
        std::vector<int> out;
        int seen = 0;
        for (const auto& entry : timeline) {
            // The comparison adds 1 for a read and 0 for anything else, and empty reads count as
            // well. Read, release, read, release, frame gives 2 for that frame.
            seen += entry == "read";
            if (entry == "frame") {
                out.push_back(seen);
            }
        }
        return out;
    }

    // Frames are reduced to one word and other events keep their state or message, so that a whole
    // run can be compared as a short list.
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            out.push_back(event.name == "audio-frame"
                              ? "frame"
                              : event.name + ":" + testing::state_of(event.payload));
        }
        return out;
    }

    std::vector<std::string> progress_lines() const {
        std::vector<std::string> out;
        for (const auto& line : identity.log()) {
            // The line about the device and the discontinuities that follows each progress line
            // starts differently and is left out here.
            if (line.starts_with("WASAPI frames=")) {
                out.push_back(line);
            }
        }
        return out;
    }

    TestIdentity identity;
    ImmediateSink sink{identity.identity()};
    // Shared because the thread entry takes its own hold on the flag. It starts as true, as it
    // would be for a run that has just been started.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    // Not reset by script_with(), so a test that makes several runs has to set it back to 0
    // itself.
    int reads = 0;
    std::vector<std::string> timeline;  // source calls and delivered events, in order
    std::vector<Event> events;
    // Empty means that no report was sent. A report that holds an error is a failed start, which
    // is a different thing.
    std::optional<StartupReport> report;
};

std::vector<std::uint8_t> concatenated(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& frame : frames) {
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST_F(EngineTest, SmallPacketsMakeAFrameOnEverySixthPass) {
    // 160 two-byte frames are 320 bytes, so six packets make one 1920-byte frame, and 18 packets
    // make three with nothing left over.
    const auto stream = make_stream(std::vector<std::uint32_t>(18, 160));
    // The stop arrives during the 18th read, yet that packet is still queued and its frame sent:
    // the flag ends the loop between passes and not within one.
    ASSERT_TRUE(run_routine(script_with(stream.packets, 18)));

    EXPECT_THAT(reads_before_frames(), ElementsAre(6, 12, 18));
    EXPECT_EQ(concatenated(frames()), stream.bytes);  // contiguous: no gap, no overlap
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->has_value());
    // While packets are waiting the engine reads on without sleeping.
    EXPECT_THAT(std::vector(timeline.begin(), timeline.begin() + 6),
                ElementsAre("open", "start", "audio-state:capturing", "read", "release", "read"));
    // The closing order counts: the last frame goes out, the source is stopped, "stopped" is
    // announced, and the source is closed last.
    EXPECT_THAT(std::vector(timeline.end() - 5, timeline.end()),
                ElementsAre("release", "frame", "stop", "audio-state:stopped", "close"));
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "wait"), 0);
    EXPECT_THAT(identity.log(),
                ElementsAre("WASAPI loopback started: pcm_s16le 16000Hz mono, frame=60ms/1920bytes",
                            "WASAPI capturing from \"Scripted output\""));
}

TEST_F(EngineTest, APacketThatCompletesAFrameLeavesTheRestQueued) {
    // 1900 bytes queued, then 320 more: one frame, 300 left; 1620 more complete the next one.
    const auto stream = make_stream({950, 160, 810});
    ASSERT_TRUE(run_routine(script_with(stream.packets, 3)));

    // The second packet fills the first frame and the third fills the next. The 300 bytes left
    // over must stay at the head of the queue, or the bytes compared below would not run on
    // without a gap.
    EXPECT_THAT(reads_before_frames(), ElementsAre(2, 3));
    EXPECT_EQ(concatenated(frames()), stream.bytes);
}

TEST_F(EngineTest, OnePassEmitsEveryCompleteFrameBeforeWaiting) {
    const auto stream = make_stream({2000});  // 4000 bytes: two frames and 160 bytes
    // The stop comes with the only read, and both frames are still sent, so a pass finishes all
    // its complete frames before the flag counts.
    ASSERT_TRUE(run_routine(script_with(stream.packets, 1)));

    EXPECT_THAT(timeline, ElementsAre("open", "start", "audio-state:capturing", "read", "release",
                                      "frame", "frame", "stop", "audio-state:stopped", "close"));
    // Two frames are 3840 of the 4000 bytes; the last 160 do not fill a frame and are dropped.
    EXPECT_EQ(concatenated(frames()),
              std::vector(stream.bytes.begin(), stream.bytes.begin() + 2 * k_frame_bytes));
}

TEST_F(EngineTest, ASilentPacketQueuesZeros) {
    // Each packet is 960 bytes, so one frame is half sound and half silence.
    auto stream = make_stream({480, 480});
    stream.packets[1].silent = true;  // its bytes are not zero, and must not be used
    ASSERT_TRUE(run_routine(script_with(stream.packets, 2)));

    auto expected = std::vector(stream.bytes.begin(), stream.bytes.begin() + 960);
    // Growing the vector to a whole frame appends the 960 zeros that the silent packet stands for.
    expected.resize(k_frame_bytes, 0);
    EXPECT_THAT(frames(), ElementsAre(expected));
}

TEST_F(EngineTest, AStopDropsThePartialFrame) {
    const auto stream = make_stream({1460});  // one frame and 1000 bytes
    ASSERT_TRUE(run_routine(script_with(stream.packets, 1)));

    EXPECT_THAT(event_names(),
                ElementsAre("audio-state:capturing", "frame", "audio-state:stopped"));
    EXPECT_THAT(progress_lines(), IsEmpty());
}

TEST_F(EngineTest, EveryFiftiethFrameWritesAProgressLine) {
    // 960 two-byte frames are exactly one audio frame, so the queue is empty after each of these.
    // The sizes that follow are chosen to give the two progress lines different queue lengths.
    std::vector<std::uint32_t> sizes(49, 960);  // 49 frames, nothing left over
    sizes.push_back(1280);                      // frame 50, 640 bytes left
    sizes.insert(sizes.end(), 49, 960);         // frames 51 to 99, 640 left after each
    sizes.push_back(640);                       // frame 100, nothing left
    const auto stream = make_stream(sizes);
    ASSERT_TRUE(run_routine(script_with(stream.packets, static_cast<int>(sizes.size()))));

    EXPECT_EQ(frames().size(), 100u);
    // `bytes` counts what was sent, 50 times 1920 being 96000, and `queued` what is left once that
    // frame is out. Packet 50 brings 2560 bytes and leaves 640; packet 100 brings 1280, which
    // together with those 640 make the last frame.
    EXPECT_THAT(progress_lines(), ElementsAre("WASAPI frames=50 bytes=96000 queued=640",
                                              "WASAPI frames=100 bytes=192000 queued=0"));
}

TEST_F(EngineTest, AStopBeforeTheFirstPassStillStartsReportsAndStops) {
    // The start command gave up waiting and the page stopped the capture during set-up.
    running->store(false);
    ASSERT_TRUE(run_routine(script_with(make_stream({960}).packets, 0)));

    // There is no "read" at all, but the announcements still come as a pair, so the page is not
    // left with a "stopped" it has seen no start for.
    EXPECT_THAT(timeline, ElementsAre("open", "start", "audio-state:capturing", "stop",
                                      "audio-state:stopped", "close"));
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->has_value());
}

TEST_F(EngineTest, WhileNoPacketsArriveNothingIsEmittedAndTheRunStaysAlive) {
    auto stream = make_stream({960});
    // Default packets have no bytes, and the source plays them as reads that find nothing. An
    // empty read must not be taken for the end of the stream.
    std::vector<ScriptedPacket> packets(20);  // empty reads
    packets.push_back(stream.packets[0]);
    ASSERT_TRUE(run_routine(script_with(packets, 21)));

    EXPECT_THAT(reads_before_frames(), ElementsAre(21));
    // Only a read that handed out a packet is followed by a release.
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "release"), 1);
}

TEST_F(EngineTest, WithLessThanAFrameQueuedTheLoopSleepsUntilTheFrameIsNearlyComplete) {
    // 32 bytes a millisecond: the loop sleeps through the time the missing bytes take to play,
    // less the 10 ms it leaves to the source's own wait, instead of waking for every packet.
    struct Case {
        std::uint32_t queued_frames;
        bool sleeps;
    };
    // 160 frames are 10 ms of sound, so 50 ms are missing and the loop sleeps 40. 800 frames are
    // 50 ms, so 10 ms are missing and no sleep is left after the margin.
    for (const auto& c : {Case{160, true}, Case{800, false}}) {  // 50 ms and 10 ms missing
        SCOPED_TRACE(c.queued_frames);
        // The run before this one ended by clearing the flag, so it has to be set again for each
        // case.
        running->store(true);
        auto packets = make_stream({c.queued_frames}).packets;
        packets.emplace_back();  // then nothing is waiting
        auto script = script_with(packets, 0);
        std::chrono::steady_clock::time_point empty_read;
        std::chrono::steady_clock::time_point waited;
        int read_calls = 0;
        // This replaces the hook from script_with(). The second read is the first to find nothing,
        // and the time from there to the wait is what the loop slept by itself.
        script.on_call = [&](std::string_view call) {
            if (call == "read" && ++read_calls == 2) {
                empty_read = std::chrono::steady_clock::now();
            } else if (call == "wait") {
                waited = std::chrono::steady_clock::now();
                running->store(false);
            }
        };
        ASSERT_TRUE(run_routine(script));
        if (c.sleeps) {
            // A sleep may last longer than asked but not shorter, so the lower bound is exact. The
            // upper bound for the other case leaves 30 ms for a busy machine.
            EXPECT_GE(waited - empty_read, 40ms);
        } else {
            EXPECT_LT(waited - empty_read, 30ms);
        }
    }
}

TEST_F(EngineTest, BurstsOfPacketsPerWakeUpAreReadWithoutLoss) {
    // Up to five packets of 20 ms arrive per wake-up into a buffer of five (100 ms): a loop
    // that read one packet per wake-up would let the buffer overwrite most of them.
    struct Case {
        std::size_t burst;
        std::uint32_t packet_frames;
    };
    for (const auto& c : {Case{5, 320}, Case{3, 160}, Case{4, 97}}) {
        SCOPED_TRACE(c.burst);
        // The cases share one fixture, so the events, the counter and the flag left by the
        // previous case are put back first.
        events.clear();
        timeline.clear();
        reads = 0;
        running->store(true);
        const auto stream = make_stream(std::vector<std::uint32_t>(60, c.packet_frames));
        auto script = script_with(stream.packets, 0);
        script.burst = c.burst;
        script.capacity = 5;
        // Every wait brings the next burst; the one after the last burst ends the run.
        const std::size_t bursts = (stream.packets.size() + c.burst - 1) / c.burst;
        std::size_t waits = 0;
        script.on_call = [&](std::string_view call) {
            if (call == "wait" && ++waits == bursts + 1) {
                running->store(false);
            }
        };
        std::size_t lost = 0;
        // The routine is called directly and not through run_routine(), because the count of lost
        // packets has to be read while the source still exists.
        auto channel = make_startup_channel();
        {
            ScriptedSource source(script);
            ASSERT_TRUE(capture_routine(sink, *running, channel.routine_end, source, script.names));
            lost = source.lost();
        }
        EXPECT_EQ(lost, 0u);
        // Rounded down to whole frames, as the stop drops the rest. 60 packets of 97 frames are
        // 11640 bytes, so 11520 arrive in six frames and 120 do not.
        const auto whole = stream.bytes.size() / k_frame_bytes * k_frame_bytes;
        EXPECT_EQ(
            concatenated(frames()),
            std::vector(stream.bytes.begin(), stream.bytes.begin() + static_cast<long>(whole)));
    }
}

TEST_F(EngineTest, AMoveToAnotherDeviceIsLoggedAndAnnouncedAndTheRunGoesOn) {
    auto stream = make_stream({960, 960, 960, 960});
    stream.packets[2].switch_to = "Headphones";
    // A discontinuity does not get a line of its own, so the log expected below has no trace of
    // it; it shows up only as a count beside a progress line.
    stream.packets[1].discontinuity = true;
    auto script = script_with(stream.packets, 4);
    std::vector<Json> states;
    // This replaces the fixture's callback, since the whole payload is needed here: the device
    // belongs to the state, and the final "stopped" has to name the new one.
    sink.on_event = [&](const Event& event) {
        events.push_back(event);
        if (event.name == "audio-state") {
            states.push_back(event.payload);
        }
    };
    ASSERT_TRUE(run_routine(script));

    EXPECT_EQ(frames().size(), 4u);
    EXPECT_THAT(states, ElementsAre(Json{{"state", "capturing"}, {"device", "Scripted output"}},
                                    Json{{"state", "capturing"}, {"device", "Headphones"}},
                                    Json{{"state", "stopped"}, {"device", "Headphones"}}));
    EXPECT_THAT(
        identity.log(),
        ElementsAre("WASAPI loopback started: pcm_s16le 16000Hz mono, frame=60ms/1920bytes",
                    "WASAPI capturing from \"Scripted output\"",
                    "WASAPI default output changed: \"Scripted output\" -> \"Headphones\""));
}

TEST_F(EngineTest, TheProgressLineIsFollowedByTheDeviceAndTheDiscontinuities) {
    // 50 packets of one audio frame each, just enough to reach the first progress line. The two
    // marks set below must both be in its count.
    auto stream = make_stream(std::vector<std::uint32_t>(50, 960));
    stream.packets[7].discontinuity = true;
    stream.packets[30].discontinuity = true;
    ASSERT_TRUE(run_routine(script_with(stream.packets, 50)));

    const auto log = identity.log();
    const auto progress =
        std::find(log.begin(), log.end(), "WASAPI frames=50 bytes=96000 queued=0");
    ASSERT_NE(progress, log.end());
    // The line after the progress line is read next, so it has to be shown first that there is
    // one.
    ASSERT_NE(progress + 1, log.end());
    EXPECT_EQ(progress[1], "WASAPI device=\"Scripted output\" discontinuities=2");
}

struct SetupFailureCase {
    SetupStep step;
    CaptureNames names;
    std::string message;
};

// EngineTest is an ordinary fixture, so the parameter interface is added beside it to make it
// usable with TEST_P.
class SetupFailureTest : public EngineTest,
                         public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(SetupFailureTest, EndsTheRunWithTheStepsMessage) {
    // There are no packets and no stop, because the run must not get as far as its first read.
    auto script = script_with({}, 0);
    script.fail_at = GetParam().step;
    script.names = GetParam().names;
    script.failure_description = k_description;
    run_entry(script);

    ASSERT_TRUE(report.has_value());
    ASSERT_FALSE(report->has_value());
    EXPECT_EQ(report->error(), GetParam().message);
    ASSERT_EQ(events.size(), 1u);  // no "capturing"
    EXPECT_EQ(events[0].name, "audio-error");
    EXPECT_EQ(events[0].payload, GetParam().message);
    // The entry has to clear the flag after a failed set-up as well; otherwise the run would go on
    // counting as running.
    EXPECT_FALSE(running->load());
    // What the source acquired is released before the failure is announced.
    EXPECT_THAT(std::vector(timeline.end() - 2, timeline.end()),
                ElementsAre("close", "audio-error:" + GetParam().message));
    // The thread writes nothing about a failed set-up. The controller logs the result when it
    // receives the report.
    EXPECT_THAT(identity.log(), IsEmpty());
}

// Every set-up step after Init gives this message for the same failure; Init has a wording of its
// own. Prefix and system name come from the CaptureNames in use.
const std::string k_wasapi_setup =
    "WASAPI 系统声音采集失败: Windows returned an error: scripted failure (0x80004005)";

INSTANTIATE_TEST_SUITE_P(
    EachStep, SetupFailureTest,
    ::testing::Values(SetupFailureCase{SetupStep::Init, k_wasapi_names,
                                       "初始化 Windows 音频失败: scripted failure (0x80004005)"},
                      SetupFailureCase{SetupStep::Endpoint, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::Activate, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::DevicePeriod, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::Initialize, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::Event, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::CaptureClient, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::Start, k_wasapi_names, k_wasapi_setup},
                      SetupFailureCase{SetupStep::Init, k_pulse_names,
                                       "初始化 Linux 音频失败: scripted failure (0x80004005)"},
                      SetupFailureCase{SetupStep::Endpoint, k_pulse_names,
                                       "PulseAudio 系统声音采集失败: Linux returned an error: "
                                       "scripted failure (0x80004005)"}));

struct CaptureFailureCase {
    std::string name;
    // Changes the script of three packets in place before the run. The read and release cases
    // spoil the second packet, so one frame has gone out before the failure.
    std::function<void(Script&)> arrange;
    // The number of the delivery that fails, counting from 1 and including the "capturing" state;
    // 0 lets all of them through.
    int fail_delivery;
    // What is delivered before the failure. The closing "audio-error" is left out here and
    // appended by the test.
    std::vector<std::string> events;
    std::string message;
};

class CaptureFailureTest : public EngineTest,
                           public ::testing::WithParamInterface<CaptureFailureCase> {};

TEST_P(CaptureFailureTest, EndsTheRunWithAnErrorEventAndNoStoppedEvent) {
    auto script = script_with(make_stream({960, 960, 960}).packets, 3);
    GetParam().arrange(script);
    sink.fail_delivery = GetParam().fail_delivery;
    run_entry(script);

    auto expected = GetParam().events;
    expected.push_back("audio-error:" + GetParam().message);
    EXPECT_THAT(event_names(), ::testing::ElementsAreArray(expected));
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->has_value());  // the start had already been reported
    EXPECT_FALSE(running->load());
    // A run that breaks does not call the source's stop. The one exception is the case in which
    // that very call is what fails.
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "stop"),
              GetParam().name == "stop" ? 1 : 0);
    // The error event is the last entry, so the source has been closed just before the failure is
    // announced.
    EXPECT_EQ(timeline[timeline.size() - 2], "close");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, CaptureFailureTest,
    ::testing::Values(
        CaptureFailureCase{
            "read",
            [](Script& s) { s.packets[1].read_error = "device gone (0x88890004)"; },
            0,
            {"audio-state:capturing", "frame"},
            "WASAPI 系统声音采集失败: Windows returned an error: device gone (0x88890004)"},
        CaptureFailureCase{
            "release",
            [](Script& s) { s.packets[1].release_error = "bad release (0x88890009)"; },
            0,
            {"audio-state:capturing", "frame"},
            "WASAPI 系统声音采集失败: Windows returned an error: bad release (0x88890009)"},
        CaptureFailureCase{
            "stop",
            [](Script& s) { s.stop_error = "not stopped (0x88890005)"; },
            0,
            {"audio-state:capturing", "frame", "frame", "frame"},
            "WASAPI 系统声音采集失败: Windows returned an error: not stopped (0x88890005)"},
        // Deliveries: "capturing", the first frame, then the second frame fails.
        CaptureFailureCase{"frame delivery",
                           [](Script&) {},
                           3,
                           {"audio-state:capturing", "frame"},
                           "发送音频帧失败: the page is gone"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the space in
        // "frame delivery" has to be replaced.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(FrameJson, IsPlainDecimalWithoutSpaces) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{0, 7, 10, 99, 100, 255}, "[0,7,10,99,100,255]"},
        {{}, "[]"},
        {{1}, "[1]"},
    };
    // The buffer starts out filled, and is reused from case to case, to show that the text
    // replaces what was there and is not appended to it.
    std::string out = "left over from an earlier frame";
    for (const auto& c : cases) {
        write_frame_json(c.bytes, out);
        EXPECT_EQ(out, c.text);
    }
}

TEST(FrameJson, AFrameIsAtMost7681Characters) {
    std::string out;
    write_frame_json(std::vector<std::uint8_t>(k_frame_bytes, 255), out);
    // The longest frame has three digits for each of 1920 bytes, 1919 commas and two brackets:
    // 5760 + 1919 + 2 = 7681.
    EXPECT_EQ(out.size(), k_max_frame_json);
    write_frame_json(std::vector<std::uint8_t>(k_frame_bytes, 0), out);
    // The shortest has one digit for each byte: 1920 + 1919 + 2 = 3841, which is twice 1920 plus
    // one.
    EXPECT_EQ(out.size(), 2 * k_frame_bytes + 1);

    std::vector<std::uint8_t> every_value(k_frame_bytes);
    for (std::size_t i = 0; i < every_value.size(); ++i) {
        // 37 is odd, so its multiples run through all 256 byte values before they repeat, and 1920
        // entries cover each value several times. Reading the text back then checks the digits of
        // every value.
        every_value[i] = static_cast<std::uint8_t>(i * 37);
    }
    write_frame_json(every_value, out);
    EXPECT_EQ(Json::parse(out).get<std::vector<std::uint8_t>>(), every_value);
}

}  // namespace
}  // namespace parlivo::capture
