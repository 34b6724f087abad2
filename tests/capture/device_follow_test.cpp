// The device-following rule through the engine, with a scripted source reporting losses, moves
// and a missing output on a scripted clock: what the run sends (sound, silence), which devices
// it announces, and how it ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "capture/device_follow.hpp"
#include "capture/engine.hpp"
#include "capture_test_support.hpp"

namespace parlivo::capture {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::ImmediateSink;
using testing::TestIdentity;

// A packet of `frames` two-byte frames, every byte `value`.
ScriptedPacket sound(std::uint8_t value, std::uint32_t frames) {
    // The value marks where the sound came from, so a test can tell packets apart in what was
    // sent. Silence shows up as 0, so real sound should use another value.
    ScriptedPacket packet;
    // The count is widened before it is doubled, so the product cannot wrap in 32 bits.
    packet.bytes.assign(std::size_t{frames} * 2, value);
    return packet;
}

// A read with nothing waiting, after `elapsed`.
ScriptedPacket later(std::chrono::milliseconds elapsed) {
    // No bytes means an empty read. The time passes on the scripted clock, so a step of 1500 ms
    // costs the test nothing.
    ScriptedPacket packet;
    packet.elapsed = elapsed;
    return packet;
}

// Runs of equal bytes in what the run sent: {byte, count}.
using Runs = std::vector<std::pair<std::uint8_t, std::size_t>>;

struct FollowCase {
    std::string name;
    std::vector<ScriptedPacket> packets;
    // Counted in bytes, including silence as runs of 0, and limited to whole 1920-byte frames. One
    // second of silence is 32000 bytes, which fills 16 frames and 1280 bytes of the next. Only 640
    // bytes of the new device's sound then complete that frame, and the rest is dropped.
    Runs sent;
    // A stream that comes back on the same device adds no entry, so the list shows changes of
    // device and not moves.
    std::vector<std::string> announced;  // the devices of the "capturing" states, in order
    // A lost run has 2 s to find a device: with 1500 ms and 500 ms gone a move still succeeds,
    // with 1500 ms and 501 ms the run has failed.
    std::string failure;                 // empty: the run goes on until it is stopped
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const FollowCase& c, std::ostream* out) {
    *out << c.name;
}

// The same text is repeated inside the expected failure below, so the two have to be changed
// together.
constexpr std::string_view k_gone = "device gone (0x88890004)";
const std::string k_gone_failure =
    "WASAPI 系统声音采集失败: Windows returned an error: device gone (0x88890004)";

// The stream ends, after `elapsed`.
ScriptedPacket lost(std::string_view description = k_gone,
                    std::chrono::milliseconds elapsed = 0ms) {
    auto packet = later(elapsed);
    // The description is what the run's failure later quotes. When a second loss follows, the text
    // and the time of the first one are kept.
    packet.lost = std::string(description);
    return packet;
}

// The system names no output; `with` is the packet read meanwhile.
ScriptedPacket no_output(ScriptedPacket with = {}) {
    // The flag is laid over any packet, so a case can combine a missing output with sound that
    // still arrives. That does not disturb a living stream, but it ends a lost one at once.
    with.no_device = true;
    return with;
}

ScriptedPacket move(std::string to, std::uint8_t value, std::chrono::milliseconds took = 0ms,
                    std::chrono::milliseconds elapsed = 0ms) {
    // The packet that carries the move also carries the new device's first sound, 960 two-byte
    // frames or exactly one audio frame.
    auto packet = sound(value, 960);
    packet.elapsed = elapsed;
    packet.switch_to = std::move(to);
    // `took` is the length of the move itself and `elapsed` the time that passes before it. For a
    // lost run the waiting turns into silence too: 100 ms, then 200 ms before the move, give 300
    // ms or 9600 bytes.
    packet.move_took = took;
    return packet;
}

class DeviceFollowTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(DeviceFollowTest, SendsAnnouncesAndEndsAsTheRuleSays) {
    TestIdentity identity;
    ImmediateSink sink(identity.identity());
    std::vector<std::uint8_t> sent;
    std::vector<std::string> announced;
    // Sound is collected as one stream of bytes, so the cases describe what was heard and not how
    // it was split into frames.
    sink.on_event = [&](const Event& event) {
        if (event.name == "audio-frame") {
            const auto bytes = testing::frame_bytes(event.payload);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        } else if (event.name == "audio-state" && testing::state_of(event.payload) == "capturing") {
            announced.push_back(event.payload.at("device").get<std::string>());
        }
    };

    std::atomic<bool> running{true};
    // The hook needs the source, but the source is built from the script that contains the hook.
    // The hook therefore captures this pointer by reference, and it must be set before the routine
    // runs.
    const ScriptedSource* source_seen = nullptr;
    Script script;
    script.packets = GetParam().packets;
    script.device = "A";
    script.idle_wait = 0ms;
    // The run is stopped once the script is played and the source has nothing waiting.
    script.on_call = [&](std::string_view call) {
        // Stopping at the wait and not at the last read lets the run take in all that the script
        // holds. Cases that fail end by themselves.
        if (call == "wait" && source_seen->used_up()) {
            running.store(false);
        }
    };
    auto channel = make_startup_channel();
    ScriptedSource source(script);
    source_seen = &source;
    // The routine runs on the test thread, so the vectors filled by the callback need no lock.
    const auto outcome = capture_routine(sink, running, channel.routine_end, source, script.names);

    Runs runs;
    // Equal neighbouring bytes are folded into one entry, so 1920 ones followed by 960 zeros
    // become {1, 1920}, {0, 960}.
    for (const auto byte : sent) {
        if (runs.empty() || runs.back().first != byte) {
            runs.emplace_back(byte, 0);
        }
        ++runs.back().second;
    }
    // A worked case: a move of 30 ms gives 960 bytes of silence. The new device's 1920 bytes
    // follow, but only the first 960 complete a frame; the other 960 are left over when the run
    // stops.
    EXPECT_EQ(runs, GetParam().sent);
    EXPECT_EQ(announced, GetParam().announced);
    if (GetParam().failure.empty()) {
        // The streamed text is evaluated only if the check fails, so error() is not called on an
        // outcome that has none.
        EXPECT_TRUE(outcome.has_value()) << outcome.error();
    } else {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), GetParam().failure);
    }
}

// 960 two-byte frames are one 1920-byte frame of the run; 1 ms of the stream is 32 bytes. Bytes
// after the last whole frame are dropped when the run stops.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DeviceFollowTest,
    ::testing::Values(FollowCase{"AMoveThatTookNoTimeLeavesNoGap",
                                 {sound(1, 960), move("B", 2)},
                                 {{1, 1920}, {2, 1920}},
                                 {"A", "B"},
                                 ""},
                      FollowCase{"TheTimeAMoveTookIsSilenceBeforeTheNewDevicesSound",
                                 {sound(1, 960), move("B", 2, 30ms)},
                                 {{1, 1920}, {0, 960}, {2, 960}},
                                 {"A", "B"},
                                 ""},
                      FollowCase{"ALostRunWaitsAndTheTimeUntilTheNextDeviceIsSilence",
                                 {sound(1, 960), lost(), later(100ms), move("B", 2, 0ms, 200ms)},
                                 {{1, 1920}, {0, 9600}, {2, 1920}},
                                 {"A", "B"},
                                 ""},
                      FollowCase{"AStreamThatComesBackOnTheSameDeviceIsNoSwitch",
                                 {sound(1, 960), lost(), move("A", 3, 0ms, 50ms)},
                                 {{1, 1920}, {0, 1600}, {3, 320}},
                                 {"A"},
                                 ""},
                      FollowCase{"TheSilenceOfOneMoveIsCappedAtOneSecond",
                                 {sound(1, 960), move("B", 2, 3s)},
                                 {{1, 1920}, {0, 32000}, {2, 640}},
                                 {"A", "B"},
                                 ""},
                      // While lost, the old stream's packets are not read.
                      FollowCase{"ALostRunStillMovesAtTheEndOfTheGraceTime",
                                 {sound(1, 960), lost(), sound(3, 960), later(1500ms), later(500ms),
                                  move("B", 2)},
                                 {{1, 1920}, {0, 32000}, {2, 640}},
                                 {"A", "B"},
                                 ""},
                      FollowCase{"ALostRunFailsOnceTheGraceTimeIsOver",
                                 {sound(1, 960), lost(), later(1500ms), later(501ms), move("B", 2)},
                                 {{1, 1920}},
                                 {"A"},
                                 k_gone_failure},
                      FollowCase{"ASecondLossKeepsTheTimeAndErrorOfTheFirst",
                                 {sound(1, 960), lost(), lost("later loss (0x80004005)", 1500ms),
                                  later(501ms)},
                                 {{1, 1920}},
                                 {"A"},
                                 k_gone_failure},
                      FollowCase{"WithNoOutputLeftALostRunFailsAtOnce",
                                 {sound(1, 960), lost(), no_output()},
                                 {{1, 1920}},
                                 {"A"},
                                 k_gone_failure},
                      FollowCase{"NoOutputWhileTheStreamLivesChangesNothing",
                                 {sound(1, 960), no_output(sound(2, 960))},
                                 {{1, 1920}, {2, 1920}},
                                 {"A"},
                                 ""}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceFollow, SoundLeftUnreadInTheOldStreamComesBackAsSilence) {
    DeviceFollow follow;
    follow.opened(FollowedDevice{.id = "a", .name = "A"});
    // Any fixed point will do, as only the differences between times count.
    const DeviceFollow::Clock::time_point start{};
    // The move lasts from the first time to the second, and 300 frames were still unread in the
    // old stream. Both losses have to be made up.
    follow.moved_to(FollowedDevice{.id = "b", .name = "B"}, start, start + 10ms, 300);

    const auto silence = follow.before_stream(start + 10ms);
    // The result has two layers: an empty outer one means that nothing goes ahead of the stream,
    // as checked after the release. The inner one must hold the packet itself.
    ASSERT_TRUE(silence.has_value() && silence->has_value());
    EXPECT_TRUE((*silence)->silent);
    // 10 ms at 16 frames a millisecond are 160 frames, and the 300 unread ones are added, 460 in
    // all.
    EXPECT_EQ((*silence)->frames, 160u + 300u);
    // The release reports whether there was silence to release. It is true once, after which
    // nothing is left ahead of the stream and a second release is false.
    EXPECT_TRUE(follow.release_silence());
    EXPECT_FALSE(follow.before_stream(start + 10ms).has_value());
    EXPECT_FALSE(follow.release_silence());
    // Taking the change also clears it, so one move is reported once.
    const auto change = follow.take_switch();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->from, "A");
    EXPECT_EQ(change->to, "B");
    EXPECT_FALSE(follow.take_switch().has_value());
}

TEST(DeviceFollow, AMoveIsDueToAnotherDeviceOrAnyDeviceOnceLost) {
    DeviceFollow follow;
    follow.opened(FollowedDevice{.id = "a", .name = "A"});
    EXPECT_FALSE(follow.worth_moving_to("a"));
    EXPECT_TRUE(follow.worth_moving_to("b"));
    // After a loss even the device that was being followed is worth opening again, because its old
    // stream is over.
    follow.lost("gone", DeviceFollow::Clock::time_point{});
    EXPECT_TRUE(follow.worth_moving_to("a"));
}

}  // namespace
}  // namespace parlivo::capture
