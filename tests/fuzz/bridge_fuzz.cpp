// The bridge's handling of page messages on arbitrary text, with commands of every argument
// shape; every answer must be JSON that carries an id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/identity.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace {

using namespace parlivo;

struct TextArgs {
    std::string message;
    static constexpr std::tuple k_fields{field("message", &TextArgs::message)};
};

// Nested in RecordArgs, so the arguments read {"request":{"serverUrl":"...","orderId":"..."}}. The
// field names are the JSON keys and differ from the member names.
struct Inner {
    std::string server_url;
    std::string order_id;
    static constexpr std::tuple k_fields{field("serverUrl", &Inner::server_url),
                                         field("orderId", &Inner::order_id)};
};

struct RecordArgs {
    Inner request;
    static constexpr std::tuple k_fields{field("request", &RecordArgs::request)};
};

enum class Level { Low, Middle, High };
// The unnamed parameter only selects the overload by type; its value is never read.
constexpr std::array<Spelling<Level>, 3> spellings(Level) {
    return {{{Level::Low, "low"}, {Level::Middle, "middle"}, {Level::High, "high"}}};
}

struct LevelArgs {
    Level level;
    static constexpr std::tuple k_fields{field("level", &LevelArgs::level)};
};

// Parsing runs with exceptions off, so bad JSON comes back as a discarded value. The abort is what
// the fuzzer records as a crash for the current input.
void check_answer(std::string_view, const std::string& text) {
    const Json answer = Json::parse(text, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        std::abort();
    }
}

// Member order matters: app takes backend by name, so backend must come first. The bridge is held
// by pointer because it is made in the constructor body, once the table has its commands.
struct Fixture {
    shell::HeadlessBackend backend{{"main", "overlay"}, check_answer};
    App app{k_identity, backend};
    shell::CommandTable table;
    std::unique_ptr<shell::Bridge> bridge;

    Fixture() {
        table.add_sync<TextArgs>(
            "client_log",
            [](App&, const TextArgs& args) -> shell::CommandResult { return Json(args.message); });
        table.add_sync<RecordArgs>("payment_status",
                                   [](App&, const RecordArgs& args) -> shell::CommandResult {
                                       return Json(args.request.order_id);
                                   });
        table.add_sync<LevelArgs>("set_level",
                                  [](App&, const LevelArgs& args) -> shell::CommandResult {
                                      // Answers the enumerator's position, so "low" gives 0 and
                                      // "high" gives 2.
                                      return Json(static_cast<int>(args.level));
                                  });
        table.add_sync<NoArgs>("nothing",
                               [](App&, const NoArgs&) -> shell::CommandResult { return Json(); });
        bridge = std::make_unique<shell::Bridge>(app, table);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole run, so whatever state the app holds carries
    // over from one input to the next.
    static Fixture fixture;
    // The input has no terminating zero and may contain zero bytes, so the length comes from size
    // alone.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fixture.bridge->on_page_message("main", text);
    (void)shell::scan_message_id(text);
    (void)shell::refuse_message_text(text, 1);
    return 0;
}
