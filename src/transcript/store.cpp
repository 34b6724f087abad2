/*
 * Converts transcripts to and from lines of JSON and manages the folder of files that holds them.
 * Folder::create writes the header line and gives back an id, append adds sentence lines under
 * that id, and read loads the file and hands it to parse_transcript. Folder keeps only a path,
 * with no open files or cached list, so listing, reading and removing look at the disk afresh. Ids
 * given by a caller pass valid_id before file_of makes a path of them. Loading forgives a damaged
 * sentence line but not a damaged header.
 */
#include "transcript/store.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "transcript/file.hpp"

namespace parlivo::transcript {

namespace {

// Keeps its leading dot, because path::extension() returns the dot too and ids_in compares the
// two.
constexpr std::string_view k_extension = ".jsonl";
constexpr std::string_view k_kind = "parlivo-transcript";
constexpr int k_version = 1;

// Goes through u8string so that messages hold UTF-8 whatever the platform's narrow encoding is;
// the char8_t units are copied one by one into a plain string.
std::string display(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

// A missing member and one of another type both read as empty, so one odd text field does not cost
// the whole line.
std::string text_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

// Numbers written with a fraction or an exponent, such as 1.5, do not count as integers and give
// nullopt.
std::optional<std::int64_t> integer_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// With exceptions off, broken JSON comes back as a discarded value, which is not an object, so the
// one test covers both bad syntax and lines such as "5" or "[]".
std::optional<Json> parse_object(std::string_view line) {
    Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Only the kind and an integer start time are required. Languages and service fall back to empty
// strings.
std::optional<Header> parse_header(std::string_view line) {
    auto object = parse_object(line);
    if (!object || text_member(*object, "kind") != k_kind) {
        return std::nullopt;
    }
    auto started = integer_member(*object, "startedAt");
    if (!started) {
        return std::nullopt;
    }
    return Header{.started_at_ms = *started,
                  .source_language = text_member(*object, "sourceLanguage"),
                  .target_language = text_member(*object, "targetLanguage"),
                  .service = text_member(*object, "service")};
}

std::optional<Sentence> parse_sentence(std::string_view line) {
    auto object = parse_object(line);
    if (!object) {
        return std::nullopt;
    }
    auto at = integer_member(*object, "at");
    if (!at) {
        return std::nullopt;
    }
    // Only "at" is required. A missing duration stays nullopt, so that sentence_end_ms can work
    // out the end from the neighbouring sentence.
    return Sentence{.at_ms = *at,
                    .duration_ms = integer_member(*object, "duration"),
                    .source = text_member(*object, "source"),
                    .translation = text_member(*object, "translation")};
}

// An empty file gives an empty string, not nullopt, so read reports it as lacking a header and not
// as missing.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// The header alone (the first line that is not blank), without reading the sentences.
std::optional<Header> read_header(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Uses the same blank test as parse_transcript, so both take the same line for the header.
        // When the file cannot be opened, getline fails at once and the result is nullopt.
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            return parse_header(line);
        }
    }
    return std::nullopt;
}

// The ids of every transcript file in the folder; empty when the folder does not exist.
std::vector<std::string> ids_in(const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // A failed open or step sets `error` and ends the walk without an exception, leaving the ids
    // found so far.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != std::filesystem::path(k_extension)) {
            continue;
        }
        const auto stem = path.stem().u8string();
        std::string id(stem.begin(), stem.end());
        // Files with the right extension but another kind of name, such as "notes.jsonl", are left
        // out here. This keeps them out of list and also out of reach of remove_all and
        // remove_started_before.
        if (valid_id(id)) {
            ids.push_back(std::move(id));
        }
    }
    return ids;
}

// Shared answer for a malformed id and for an id without a readable file, so a caller sees no
// difference between the two.
constexpr std::string_view k_not_found = "找不到这条记录";

}  // namespace

// The index must be in range, or at() throws. With a sentence at 1000, a duration of 2500 gives
// 3500, even if the next sentence starts earlier. Without a duration, a next start of 4000 gives
// 4000, while a next start of 900 gives 1000, so the end does not fall before the start. As the
// last sentence it ends at 4000.
std::int64_t sentence_end_ms(const std::vector<Sentence>& sentences, std::size_t index) {
    const Sentence& sentence = sentences.at(index);
    if (sentence.duration_ms) {
        return sentence.at_ms + std::max<std::int64_t>(*sentence.duration_ms, 0);
    }
    if (index + 1 < sentences.size()) {
        return std::max(sentences[index + 1].at_ms, sentence.at_ms);
    }
    return sentence.at_ms + k_last_sentence_ms;
}

std::string header_line(const Header& header) {
    const Json line{{"kind", k_kind},
                    {"version", k_version},
                    {"startedAt", header.started_at_ms},
                    {"sourceLanguage", header.source_language},
                    {"targetLanguage", header.target_language},
                    {"service", header.service}};
    // The indent of -1 puts the whole object on one line, and line breaks inside strings are
    // escaped, so the added "\n" is the only real one. The replace handler swaps invalid UTF-8 for
    // a replacement character where the default would throw.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string sentence_line(const Sentence& sentence) {
    Json line{
        {"at", sentence.at_ms}, {"source", sentence.source}, {"translation", sentence.translation}};
    // The member is written only when there is a value, so an unknown duration is still unknown
    // after reading and does not turn into 0.
    if (sentence.duration_ms) {
        line["duration"] = *sentence.duration_ms;
    }
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The first line that is not blank must be the header; if it is not, the whole text is refused.
// After that, lines that fail to parse are passed over. Text with no lines, or only blank ones,
// gives nullopt as well.
std::optional<Transcript> parse_transcript(std::string id, std::string_view text) {
    std::optional<Transcript> transcript;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto line = text.substr(start, end - start);
        // Advances before any `continue`, which would otherwise look at the same line forever.
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        if (!transcript) {
            auto header = parse_header(line);
            if (!header) {
                return std::nullopt;
            }
            transcript = Transcript{.id = {}, .header = *header, .sentences = {}};
        } else if (auto sentence = parse_sentence(line)) {
            transcript->sentences.push_back(std::move(*sentence));
        }
    }
    if (transcript) {
        transcript->id = std::move(id);
    }
    return transcript;
}

Json to_json(const Summary& summary) {
    return Json{{"id", summary.id},
                {"startedAt", summary.header.started_at_ms},
                {"sourceLanguage", summary.header.source_language},
                {"targetLanguage", summary.header.target_language},
                {"service", summary.header.service},
                {"sentenceCount", summary.sentence_count},
                {"durationMs", summary.duration_ms}};
}

Json to_json(const Transcript& transcript) {
    // Starts as an explicit array so that a transcript without sentences gives [] and not null.
    Json sentences = Json::array();
    for (std::size_t i = 0; i < transcript.sentences.size(); ++i) {
        const auto& sentence = transcript.sentences[i];
        sentences.push_back({{"at", sentence.at_ms},
                             {"end", sentence_end_ms(transcript.sentences, i)},
                             {"source", sentence.source},
                             {"translation", sentence.translation}});
    }
    return Json{{"id", transcript.id},
                {"startedAt", transcript.header.started_at_ms},
                {"sourceLanguage", transcript.header.source_language},
                {"targetLanguage", transcript.header.target_language},
                {"service", transcript.header.service},
                {"sentences", std::move(sentences)}};
}

// Checks the characters, not the exact shape: "1700000000000-2" passes and so does "1--2", but
// "../1" and "-5" do not. Without dots and separators an id cannot lead out of the folder. The
// limit of 40 leaves room for the 19 digits of the largest 64-bit time plus a suffix up to "-999".
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 40 || id.front() == '-') {
        return false;
    }
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// Does not check the id itself. Callers must have passed it through valid_id or have built it
// themselves, as create does.
std::filesystem::path Folder::file_of(std::string_view id) const {
    return m_path / std::filesystem::path(std::string(id) + std::string(k_extension));
}

std::expected<std::string, std::string> Folder::create(const Header& header) const {
    std::error_code error;
    std::filesystem::create_directories(m_path, error);
    if (error) {
        return std::unexpected("无法保存记录: cannot create " + display(m_path) + ": " +
                               error.message());
    }
    const std::string base = std::to_string(header.started_at_ms);
    const std::string first_line = header_line(header);
    // Tries names in turn, "5", "5-1", up to "5-999" for a start time of 5, and lets
    // create_new_file decide whether each is free. Checking first and creating afterwards would
    // let another process take the name in between. Any failure other than a taken name ends the
    // loop at once, since another name would not help.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string id = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        auto created = create_new_file(file_of(id), first_line);
        if (!created) {
            return std::unexpected("无法保存记录: " + created.error());
        }
        if (*created == Created::Yes) {
            return id;
        }
    }
    return std::unexpected("无法保存记录: too many runs started at " + base);
}

std::expected<void, std::string> Folder::append(std::string_view id,
                                                const Sentence& sentence) const {
    if (!valid_id(id)) {
        return std::unexpected(std::string(k_not_found));
    }
    auto appended = append_to_existing(file_of(id), sentence_line(sentence));
    if (!appended) {
        return std::unexpected("无法保存记录: " + appended.error());
    }
    return {};
}

std::vector<Summary> Folder::list() const {
    std::vector<Summary> summaries;
    // Loads each file in full, because the sentence count and the duration come from the
    // sentences. Files that cannot be read or have no valid header are left out without an error.
    for (auto& id : ids_in(m_path)) {
        auto transcript = read(id);
        if (!transcript) {
            continue;
        }
        Summary summary{.id = std::move(transcript->id),
                        .header = std::move(transcript->header),
                        .sentence_count = transcript->sentences.size(),
                        .duration_ms = 0};
        if (!transcript->sentences.empty()) {
            // The length is the end of the last sentence in file order, measured from the start of
            // the run; with no sentences it stays 0.
            summary.duration_ms =
                sentence_end_ms(transcript->sentences, transcript->sentences.size() - 1);
        }
        summaries.push_back(std::move(summary));
    }
    std::sort(summaries.begin(), summaries.end(), [](const Summary& a, const Summary& b) {
        if (a.header.started_at_ms != b.header.started_at_ms) {
            return a.header.started_at_ms > b.header.started_at_ms;
        }
        // Runs with the same start time are ordered by id, so the result does not depend on the
        // order of the directory walk: "5-1" comes before "5".
        return a.id > b.id;
    });
    return summaries;
}

std::expected<Transcript, std::string> Folder::read(std::string_view id) const {
    if (!valid_id(id)) {
        return std::unexpected(std::string(k_not_found));
    }
    auto text = read_whole(file_of(id));
    if (!text) {
        return std::unexpected(std::string(k_not_found));
    }
    auto transcript = parse_transcript(std::string(id), *text);
    if (!transcript) {
        return std::unexpected("无法读取记录: the file has no valid header");
    }
    // Moves the contents out, since returning the dereferenced optional alone would copy all the
    // sentences.
    return std::move(*transcript);
}

std::expected<void, std::string> Folder::remove(std::string_view id) const {
    if (!valid_id(id)) {
        return std::unexpected(std::string(k_not_found));
    }
    std::error_code error;
    // A false result has two meanings: with `error` set the removal failed, without it there was
    // no such file.
    if (!std::filesystem::remove(file_of(id), error)) {
        if (error) {
            return std::unexpected("无法删除记录: " + error.message());
        }
        return std::unexpected(std::string(k_not_found));
    }
    return {};
}

std::expected<void, std::string> Folder::remove_all() const {
    // Calls the filesystem directly because a file that has vanished since the listing is no error
    // here, while remove would report it as not found. The first real failure stops the loop, and
    // files removed before it stay removed.
    for (const auto& id : ids_in(m_path)) {
        std::error_code error;
        std::filesystem::remove(file_of(id), error);
        if (error) {
            return std::unexpected("无法删除记录: " + error.message());
        }
    }
    return {};
}

std::size_t Folder::remove_started_before(std::int64_t cutoff_ms) const {
    std::size_t removed = 0;
    for (const auto& id : ids_in(m_path)) {
        const auto header = read_header(file_of(id));
        // The comparison is strict: with a cutoff of 5000, a run started at 4999 goes and one
        // started at 5000 stays. Files without a valid header are kept, as their age is unknown,
        // and a failed removal is simply not counted. read_header has closed the file by now,
        // which matters on Windows, where an open file can block its deletion.
        if (header && header->started_at_ms < cutoff_ms && remove(id)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace parlivo::transcript
