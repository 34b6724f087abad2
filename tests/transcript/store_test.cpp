// Transcript files: what is appended reads back, a damaged last line costs only that line, two
// runs never write into one file, and deletion removes exactly what it names.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "transcript/store.hpp"

namespace parlivo::transcript {
namespace {

// Owns a path under the system's temporary folder and deletes what is there at the end. It only
// chooses the name and does not create the folder, so a test that writes there must create it or
// let the store do so.
class TempFolder {
  public:
    TempFolder() {
        // The counter separates two folders made in this process even if the clock shows the same
        // tick for both.
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("parlivo-transcripts-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  "-" + std::to_string(counter++));
    }
    ~TempFolder() {
        // The overload with an error code does not throw for file system errors, which matters in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Only the start time varies between tests. The store names the run after it, so a start of 5000
// gives the id "5000" when that name is free.
Header header_at(std::int64_t started_at_ms) {
    return Header{.started_at_ms = started_at_ms,
                  .source_language = "en",
                  .target_language = "zh",
                  .service = "http://127.0.0.1:8790"};
}

// Leaves the duration open, so the end of the sentence depends on its successor.
Sentence sentence(std::int64_t at, std::string source, std::string translation) {
    return Sentence{.at_ms = at,
                    .duration_ms = std::nullopt,
                    .source = std::move(source),
                    .translation = std::move(translation)};
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes past the store to plant damaged or foreign files. The file is created if missing, but its
// folder must exist. The stream closes on return, so the bytes are there for the next read.
void append_raw(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

TEST(TranscriptStore, AppendedSentencesReadBackInOrderOneLineEach) {
    TempFolder temp;
    const Folder folder(temp.path() / "transcripts");
    auto id = folder.create(header_at(1'700'000'000'000));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(folder.append(*id, sentence(1200, "Hello, \"world\"", "你好，世界 🌍")));
    ASSERT_TRUE(folder.append(*id, sentence(4500, "", "第二句\n两行")));

    const std::string text = file_text(folder.path() / (*id + ".jsonl"));
    // Three line feeds are one for the header and one for each sentence. The line break inside the
    // second translation must be stored escaped; written raw it would make four and split the
    // record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;

    auto transcript = folder.read(*id);
    ASSERT_TRUE(transcript) << transcript.error();
    EXPECT_EQ(transcript->header.started_at_ms, 1'700'000'000'000);
    EXPECT_EQ(transcript->header.source_language, "en");
    EXPECT_EQ(transcript->header.target_language, "zh");
    EXPECT_EQ(transcript->header.service, "http://127.0.0.1:8790");
    ASSERT_EQ(transcript->sentences.size(), 2u);
    EXPECT_EQ(transcript->sentences[0].at_ms, 1200);
    EXPECT_EQ(transcript->sentences[0].source, "Hello, \"world\"");
    EXPECT_EQ(transcript->sentences[0].translation, "你好，世界 🌍");
    EXPECT_EQ(transcript->sentences[1].source, "");
    EXPECT_EQ(transcript->sentences[1].translation, "第二句\n两行");
}

TEST(TranscriptStore, ADamagedLastLineIsSkippedAndTheRestSurvives) {
    TempFolder temp;
    const Folder folder(temp.path());
    auto id = folder.create(header_at(1000));
    ASSERT_TRUE(id);
    ASSERT_TRUE(folder.append(*id, sentence(100, "one", "一")));
    ASSERT_TRUE(folder.append(*id, sentence(200, "two", "二")));
    // A write cut short by a crash: half a line, no line feed.
    const std::string whole = sentence_line(sentence(300, "three", "三"));
    // Half of the line lacks the closing brace, so it cannot parse as a whole record.
    append_raw(folder.path() / (*id + ".jsonl"), whole.substr(0, whole.size() / 2));

    auto transcript = folder.read(*id);
    ASSERT_TRUE(transcript) << transcript.error();
    ASSERT_EQ(transcript->sentences.size(), 2u);
    EXPECT_EQ(transcript->sentences[1].translation, "二");
    const auto list = folder.list();
    ASSERT_EQ(list.size(), 1u);
    // The list must count as read does, leaving the damaged line out; otherwise it would promise
    // three sentences where two can be shown.
    EXPECT_EQ(list[0].sentence_count, 2u);
}

TEST(TranscriptStore, AFileWithoutAValidHeaderIsNotListed) {
    TempFolder temp;
    const Folder folder(temp.path());
    ASSERT_TRUE(folder.create(header_at(5000)));
    // Three files that must stay out of the list: a header cut short, a valid sentence with no
    // header before it, and a name without the .jsonl ending.
    append_raw(folder.path() / "4000.jsonl", R"({"kind":"parlivo-tr)");
    append_raw(folder.path() / "3000.jsonl", "{\"at\":1,\"source\":\"\",\"translation\":\"x\"}\n");
    append_raw(folder.path() / "notes.txt", "not a transcript\n");

    const auto list = folder.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "5000");
    // Reading such a file is an error, not an empty transcript.
    EXPECT_FALSE(folder.read("4000"));
}

TEST(TranscriptStore, RunsStartedInTheSameMillisecondGetFilesOfTheirOwn) {
    TempFolder temp;
    constexpr int k_threads = 4;
    constexpr int k_runs_each = 10;
    // Sized before the threads start and never resized after that. Each thread appends only to
    // ids[t], so no lock is needed.
    std::vector<std::vector<std::string>> ids(k_threads);
    std::vector<std::thread> threads;
    threads.reserve(k_threads);
    for (int t = 0; t < k_threads; ++t) {
        // The loop variable changes while the threads run, so t is captured by value. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Each thread has a Folder of its own, as two processes would.
            const Folder folder(temp.path());
            for (int r = 0; r < k_runs_each; ++r) {
                auto id = folder.create(header_at(42));
                if (!id) {
                    ADD_FAILURE() << id.error();
                    return;
                }
                ids[t].push_back(*id);
                // The mark names the writer, for example "2/7" for thread 2 and run 7. If two runs
                // shared a file, it would hold foreign marks or more than five sentences.
                const std::string mark = std::to_string(t) + "/" + std::to_string(r);
                for (int s = 0; s < 5; ++s) {
                    if (!folder.append(*id, sentence(s, mark, mark))) {
                        ADD_FAILURE() << "append failed";
                    }
                }
            }
        });
    }
    // The threads must be finished before ids is read, as nothing else orders their writes before
    // the checks.
    for (auto& thread : threads) {
        thread.join();
    }

    const Folder folder(temp.path());
    std::set<std::string> distinct;
    for (int t = 0; t < k_threads; ++t) {
        for (int r = 0; r < k_runs_each; ++r) {
            // A thread that gave up early has fewer ids; at() then throws and fails the test
            // instead of reading past the end.
            const std::string& id = ids[t].at(r);
            distinct.insert(id);
            auto transcript = folder.read(id);
            ASSERT_TRUE(transcript) << transcript.error();
            ASSERT_EQ(transcript->sentences.size(), 5u) << id;
            for (const auto& s : transcript->sentences) {
                EXPECT_EQ(s.source, std::to_string(t) + "/" + std::to_string(r)) << id;
            }
        }
    }
    // Forty runs asked for the same start time 42, so forty different ids show that none was
    // handed out twice, and the list shows that none was lost.
    EXPECT_EQ(distinct.size(), std::size_t{k_threads} * k_runs_each);
    EXPECT_EQ(folder.list().size(), std::size_t{k_threads} * k_runs_each);
}

TEST(TranscriptStore, ListsNewestFirstWithCountAndDuration) {
    TempFolder temp;
    const Folder folder(temp.path());
    // The older run is created first, so a list in order of creation would fail the check.
    auto older = folder.create(header_at(1000));
    auto newer = folder.create(header_at(9000));
    ASSERT_TRUE(older && newer);
    ASSERT_TRUE(folder.append(*older, sentence(2000, "a", "甲")));
    ASSERT_TRUE(folder.append(*older, sentence(7000, "b", "乙")));

    const auto list = folder.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, *newer);
    EXPECT_EQ(list[0].sentence_count, 0u);
    // A run without sentences lasts 0 ms; the allowance for a last sentence is added only if there
    // is one.
    EXPECT_EQ(list[0].duration_ms, 0);
    EXPECT_EQ(list[1].id, *older);
    EXPECT_EQ(list[1].sentence_count, 2u);
    // The duration reaches to the end of the last sentence. That one starts at 7000 and has no
    // successor, so it gets the fixed length.
    EXPECT_EQ(list[1].duration_ms, 7000 + k_last_sentence_ms);
}

TEST(TranscriptStore, ASentenceLastsUntilTheNextOneUnlessItHasADuration) {
    const std::vector<Sentence> sentences = {
        sentence(1000, "", "a"),
        sentence(4000, "", "b"),
        Sentence{.at_ms = 5000, .duration_ms = 1500, .source = "", .translation = "c"},
        sentence(9000, "", "d"),
    };
    EXPECT_EQ(sentence_end_ms(sentences, 0), 4000);
    EXPECT_EQ(sentence_end_ms(sentences, 1), 5000);
    // A duration of its own wins over the next start: 5000 + 1500 = 6500, although the next
    // sentence begins only at 9000. The gap between them stays.
    EXPECT_EQ(sentence_end_ms(sentences, 2), 6500);
    EXPECT_EQ(sentence_end_ms(sentences, 3), 9000 + k_last_sentence_ms);
}

TEST(TranscriptStore, DeletesOneAllOrTheOldOnes) {
    TempFolder temp;
    const Folder folder(temp.path());
    auto a = folder.create(header_at(1000));
    auto b = folder.create(header_at(2000));
    auto c = folder.create(header_at(3000));
    ASSERT_TRUE(a && b && c);
    append_raw(folder.path() / "keep-me.txt", "not ours\n");

    ASSERT_TRUE(folder.remove(*b));
    EXPECT_FALSE(folder.read(*b));
    // Removing the same run twice is reported as not found, so the caller learns that nothing was
    // deleted.
    auto again = folder.remove(*b);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "找不到这条记录");
    EXPECT_EQ(folder.list().size(), 2u);

    // The limit lies between the starts 2000 and 3000. The run of 2000 is already gone, so only
    // the one of 1000 is counted and the one of 3000 stays.
    EXPECT_EQ(folder.remove_started_before(2500), 1u);
    ASSERT_EQ(folder.list().size(), 1u);
    EXPECT_EQ(folder.list()[0].id, *c);

    ASSERT_TRUE(folder.remove_all());
    EXPECT_TRUE(folder.list().empty());
    // Only transcripts are deleted, so remove_all must not simply drop the whole folder.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "keep-me.txt"));
    // Deleting from a folder that was never created is not an error.
    EXPECT_TRUE(Folder(temp.path() / "absent").remove_all());
}

TEST(TranscriptStore, RefusesIdsThatNameAnythingButATranscriptFile) {
    TempFolder temp;
    const Folder folder(temp.path() / "transcripts");
    // The folder has to exist, or the calls below could fail for lack of it rather than because of
    // the id.
    std::filesystem::create_directories(folder.path());
    // Lies one level above the store's folder and has a valid header, so "../secret" joined with
    // the ending would find a readable transcript if ids were used as paths unchecked.
    append_raw(temp.path() / "secret.jsonl", header_line(header_at(1)));
    // Each of these has something other than digits or is empty. valid_id must say so, and
    // reading, removing and appending must each refuse on their own, since a caller may not have
    // checked first.
    for (const std::string id : {"", "../secret", "..", "1/2", "-1", "1.jsonl", "abc"}) {
        EXPECT_FALSE(valid_id(id)) << id;
        EXPECT_FALSE(folder.read(id)) << id;
        EXPECT_FALSE(folder.remove(id)) << id;
        EXPECT_FALSE(folder.append(id, sentence(0, "", "x"))) << id;
    }
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "secret.jsonl"));
    // Appending never creates a file: a run's file comes only from create().
    EXPECT_FALSE(folder.append("123", sentence(0, "", "x")));
    // The id "123" is well formed, so this append fails for want of a file, and the failure must
    // not leave an empty one behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "123.jsonl"));
}

}  // namespace
}  // namespace parlivo::transcript
