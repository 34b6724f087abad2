// The transcript commands as the page calls them: a run is recorded under the per-user data
// folder, listed, read, exported through the save dialog and deleted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace parlivo::app {
namespace {

// A backend without windows whose save dialog answers what the test scripts.
class DialogBackend final : public shell::HeadlessBackend {
  public:
    // "main" is the window label that the export test later expects as the dialog's parent. The
    // callback passed to the base drops what it is given, since these tests look only at command
    // answers.
    DialogBackend() : HeadlessBackend({"main"}, [](std::string_view, const std::string&) {}) {}
    // Three outcomes fit in here: a path means the user chose one, an empty optional means the
    // dialog was cancelled, and an unexpected string means it could not be shown. The default is a
    // cancelled dialog, so a test that wants a file written must set a path first.
    shell::SaveDialogResult answer = std::optional<std::filesystem::path>();
    // Kept in call order, so a test can count how often a dialog was opened and show that a
    // refused command opened none.
    std::vector<shell::SaveDialogSpec> asked;

    shell::SaveDialogResult choose_save_path(const shell::SaveDialogSpec& spec) override {
        asked.push_back(spec);
        return answer;
    }
};

// The per-user data folder in a private place, set before the host's state finds it.
std::filesystem::path private_data_folder() {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so whatever is there is removed first; remove_all does not treat a missing
    // folder as an error.
    auto root = std::filesystem::temp_directory_path() /
                ("parlivo-transcript-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    return root;
}

// Fixture that sends commands through a real dispatcher to a real command table, with only the
// windows and the data folder replaced. What one call writes to disk is what the next call in the
// same test finds.
class TranscriptCommands : public testing::Test {
  protected:
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        // TearDown runs before the members are destroyed, so the state and the app still exist
        // when their folder goes. The variable is unset as well, so that nothing later in the
        // process is pointed at the deleted path.
        std::filesystem::remove_all(m_root);
    }

    // Turns the dispatcher's callback into a return value. The answer is read as soon as
    // dispatcher.call returns, and the callback writes to a local variable, so this helper suits
    // only commands that answer before that return.
    shell::CommandResult call(std::string_view command, const Json& args) {
        std::optional<shell::CommandResult> answer;
        dispatcher.call(command, args,
                        [&](shell::CommandResult result) { answer = std::move(result); });
        // A command that never answers becomes an ordinary error, so the test fails with a message
        // instead of reading an empty optional.
        return answer ? std::move(*answer) : std::unexpected(std::string("no answer"));
    }

    std::string start_run() {
        auto started = call("start_transcript", {{"sourceLanguage", "en"},
                                                 {"targetLanguage", "zh"},
                                                 {"service", "http://127.0.0.1:8790"}});
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns a string. The error text is evaluated only when the check
        // fails, when there is an error to read.
        EXPECT_TRUE(started) << started.error();
        return started ? (*started)["id"].get<std::string>() : "";
    }

    // The order of these members matters, because they are initialised from top to bottom. This
    // one sets XDG_DATA_HOME, which must happen before state looks for its folder; table is built
    // from state, and dispatcher needs both app and table.
    std::filesystem::path m_root = private_data_folder();
    DialogBackend backend;
    App app{k_identity, backend};
    CommandState state{k_identity};
    shell::CommandTable table = command_table(state);
    shell::Dispatcher dispatcher{app, table};
};

TEST_F(TranscriptCommands, ARunIsRecordedListedAndReadBack) {
    const std::string id = start_run();
    ASSERT_TRUE(
        call("append_transcript", {{"id", id}, {"source", "Hello"}, {"translation", "你好"}}));
    // The empty source is accepted, and the sentence still counts towards the two expected below.
    ASSERT_TRUE(call("append_transcript", {{"id", id}, {"source", ""}, {"translation", "再见"}}));

    const auto folder = m_root / "com.parlivo.desktop" / "transcripts";
    EXPECT_TRUE(std::filesystem::exists(folder / (id + ".jsonl")));

    auto list = call("list_transcripts", Json::object());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], id);
    EXPECT_EQ((*list)[0]["sentenceCount"], 2);
    EXPECT_EQ((*list)[0]["sourceLanguage"], "en");

    auto read = call("read_transcript", {{"id", id}});
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ((*read)["sentences"].size(), 2u);
    EXPECT_EQ((*read)["sentences"][0]["translation"], "你好");
    // The commands are given no time, so it is taken when they run. Both may fall in the same
    // millisecond, hence less or equal rather than less.
    EXPECT_LE((*read)["sentences"][0]["at"].get<std::int64_t>(),
              (*read)["sentences"][1]["at"].get<std::int64_t>());
    // No duration was given for the first sentence, so it ends where the second begins.
    EXPECT_EQ((*read)["sentences"][0]["end"], (*read)["sentences"][1]["at"]);
}

// The id "1" is well formed, so the refusal concerns the run and not the shape of the id.
TEST_F(TranscriptCommands, AppendingToARunThisProcessDidNotStartIsRefused) {
    auto answer = call("append_transcript", {{"id", "1"}, {"source", ""}, {"translation", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "找不到这条记录");
}

TEST_F(TranscriptCommands, ExportWritesWhereTheDialogSaysAndNothingWhenCancelled) {
    const std::string id = start_run();
    ASSERT_TRUE(call("append_transcript", {{"id", id}, {"source", "Hi"}, {"translation", "嗨"}}));

    // The backend still has its default answer, a cancelled dialog. That must come back as a
    // success holding null, not as an error, so the page can tell it from a failed export.
    auto cancelled = call("export_transcript", {{"id", id}, {"format", "vtt"}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    ASSERT_EQ(backend.asked.size(), 1u);
    EXPECT_EQ(backend.asked[0].extension, "vtt");
    EXPECT_EQ(backend.asked[0].parent, "main");
    EXPECT_TRUE(backend.asked[0].suggested_name.ends_with(".vtt"))
        << backend.asked[0].suggested_name;

    const auto target = m_root / "out.srt";
    backend.answer = std::optional<std::filesystem::path>(target);
    auto saved = call("export_transcript", {{"id", id}, {"format", "srt-bilingual"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["path"], target.string());
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Sentence times count from the start of the run, which was only moments ago, so the first cue
    // begins within the first minute.
    EXPECT_TRUE(text.str().starts_with("1\n00:00:")) << text.str();
    // In a bilingual file the translation stands above the source.
    EXPECT_NE(text.str().find("嗨\nHi\n"), std::string::npos) << text.str();

    // The dialog's own error text must reach the page behind the command's prefix.
    backend.answer = std::unexpected(std::string("no dialog"));
    auto failed = call("export_transcript", {{"id", id}, {"format", "txt"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "无法导出记录: no dialog");

    auto unknown = call("export_transcript", {{"id", id}, {"format", "doc"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "invalid args `format` of command export_transcript: expected \"srt\", "
              "\"srt-bilingual\", \"vtt\", \"vtt-bilingual\" or \"txt\", got \"doc\"");
    // The three dialogs belong to the cancelled, the saved and the failed export. The unknown
    // format "doc" is refused before a dialog opens, so it adds none.
    EXPECT_EQ(backend.asked.size(), 3u);
}

TEST_F(TranscriptCommands, DeletesOneAndAll) {
    const std::string first = start_run();
    const std::string second = start_run();
    // Both runs may start within the same millisecond, yet deleting one must leave the other, so
    // their ids have to differ.
    ASSERT_NE(first, second);
    ASSERT_TRUE(call("delete_transcript", {{"id", first}}));
    auto list = call("list_transcripts", Json::object());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], second);
    ASSERT_TRUE(call("delete_all_transcripts", Json::object()));
    EXPECT_TRUE(call("list_transcripts", Json::object())->empty());
}

// Files are written by hand here, because a run started through the command begins now and cannot
// be given an age.
TEST_F(TranscriptCommands, PruneKeepsTheChosenNumberOfDays) {
    const auto folder = m_root / "com.parlivo.desktop" / "transcripts";
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::int64_t day = 86'400'000;
    // Ages in days: 8, 31 and 91 each lie one day past a limit of 7, 30 or 90, while 1 lies within
    // all of them.
    for (const std::int64_t age : {1, 8, 31, 91}) {
        const std::int64_t started = now - age * day;
        // The start time is both the file name and the header's startedAt. The stream is a
        // temporary, so the file is closed at the end of the statement, before a command reads it.
        // A header alone is enough for the run to be listed.
        std::ofstream(folder / (std::to_string(started) + ".jsonl"))
            << R"({"kind":"parlivo-transcript","version":1,"startedAt":)" << started << "}\n";
    }
    // The steps work on the same files, so they go from the longest limit to the shortest:
    // "forever" leaves 4, "90" takes the run of 91 days, "30" the one of 31 and "7" the one of 8,
    // leaving 1.
    const struct {
        std::string keep;
        int removed;
        std::size_t left;
    } steps[] = {{"forever", 0, 4}, {"90", 1, 3}, {"30", 1, 2}, {"7", 1, 1}};
    for (const auto& step : steps) {
        auto answer = call("prune_transcripts", {{"keep", step.keep}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["removed"], step.removed) << step.keep;
        EXPECT_EQ(call("list_transcripts", Json::object())->size(), step.left) << step.keep;
    }
    auto refused = call("prune_transcripts", {{"keep", "365"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `keep` of command prune_transcripts: expected \"7\", \"30\", \"90\" "
              "or \"forever\", got \"365\"");
    // The number 30 is refused although the string "30" is a valid choice.
    EXPECT_FALSE(call("prune_transcripts", {{"keep", 30}}));
}

// The variable changes after state was built. A folder looked up afresh on each call would lead
// the append away from the file that start_run made.
TEST_F(TranscriptCommands, TheFolderIsTheOneFoundAtStartUp) {
    const std::string id = start_run();
    ::setenv("XDG_DATA_HOME", (m_root / "elsewhere").c_str(), 1);
    ASSERT_TRUE(call("append_transcript", {{"id", id}, {"source", "a"}, {"translation", "b"}}));
    const auto list = call("list_transcripts", Json::object());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["sentenceCount"], 1);
    EXPECT_FALSE(std::filesystem::exists(m_root / "elsewhere"));
}

// Without a per-user data folder every command answers why, and none touches a file.
TEST(TranscriptCommandsWithoutAFolder, AnswerTheFoldersError) {
    const std::string why = "无法保存记录: no per-user data folder";
    // Holds the error in place of a path. The commands are registered all the same and must pass
    // this text on unchanged.
    const transcript::TranscriptFolder folder = std::unexpected(why);
    transcript::OpenRuns runs;
    shell::CommandTable table;
    transcript::register_transcript_commands(table, folder, runs);
    DialogBackend backend;
    App app(k_identity, backend);
    shell::Dispatcher dispatcher(app, table);
    // The arguments are well formed, so the answer has to be the folder's error and not a
    // complaint about the arguments.
    const std::pair<std::string, Json> calls[] = {
        {"start_transcript", {{"sourceLanguage", "en"}, {"targetLanguage", "zh"}, {"service", ""}}},
        {"list_transcripts", Json::object()},
        {"read_transcript", {{"id", "1"}}},
        {"delete_transcript", {{"id", "1"}}},
        {"delete_all_transcripts", Json::object()},
        {"export_transcript", {{"id", "1"}, {"format", "srt"}}},
        {"prune_transcripts", {{"keep", "7"}}},
    };
    for (const auto& [command, args] : calls) {
        std::optional<shell::CommandResult> answer;
        dispatcher.call(command, args, [&](shell::CommandResult r) { answer = std::move(r); });
        // This checks that an answer came at all; the next line compares it with an error value,
        // so a successful result would fail there too.
        ASSERT_TRUE(answer) << command;
        EXPECT_EQ(*answer, std::unexpected(why)) << command;
    }
    // A start that failed must not leave a run behind that later appends would accept, and the
    // export must fail before the user is asked for a path.
    EXPECT_TRUE(runs.started.empty());
    EXPECT_TRUE(backend.asked.empty());
}

}  // namespace
}  // namespace parlivo::app
