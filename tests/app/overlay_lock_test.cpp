// The lock command between the page's switch and the backend: the tray's unlock item follows the
// lock, and a state other than on or off is refused.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace parlivo::app {
namespace {

// A backend without windows that records what the tray was asked to show.
class TrayRecorder final : public shell::HeadlessBackend {
  public:
    TrayRecorder() : HeadlessBackend({"main"}, [](std::string_view, const std::string&) {}) {}
    std::vector<std::pair<std::string, shell::TrayItemShown>> shown;

    void set_tray_item_shown(std::string_view item_id, shell::TrayItemShown item) override {
        shown.emplace_back(item_id, item);
    }
};

struct Fixture {
    TrayRecorder backend;
    App app{k_identity, backend};
    CommandState state{k_identity};
    shell::CommandTable table = command_table(state);
    shell::Dispatcher dispatcher{app, table};

    shell::CommandResult call(const Json& args) {
        std::optional<shell::CommandResult> answer;
        dispatcher.call("set_overlay_lock", args,
                        [&](shell::CommandResult result) { answer = std::move(result); });
        return answer ? std::move(*answer) : std::unexpected(std::string("no answer"));
    }
};

TEST(OverlayLockCommand, TheTraysUnlockItemFollowsTheLock) {
    using enum shell::TrayItemShown;
    Fixture f;
    auto locked = f.call({{"state", "on"}});
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_EQ(*locked, (Json{{"locked", true}}));
    auto unlocked = f.call({{"state", "off"}});
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ(*unlocked, (Json{{"locked", false}}));
    using Shown = std::pair<std::string, shell::TrayItemShown>;
    EXPECT_EQ(f.backend.shown,
              (std::vector<Shown>{{"unlock-overlay", Yes}, {"unlock-overlay", No}}));
}

TEST(OverlayLockCommand, RefusesAStateOtherThanOnOrOff) {
    Fixture f;
    auto answer = f.call({{"state", "locked"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "invalid args `state` of command set_overlay_lock: expected \"on\" or \"off\", got "
              "\"locked\"");
    EXPECT_TRUE(f.backend.shown.empty());
}

}  // namespace
}  // namespace parlivo::app
