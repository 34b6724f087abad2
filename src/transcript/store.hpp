#pragma once

// Transcripts on disk: one JSON Lines file per recognition run in the `transcripts` folder of the
// per-user data folder. The first line is the header; every later line is one finished sentence,
// appended with one write as it arrives. A line that does not parse (the last one, after a crash
// in the middle of its write) is skipped on reading.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace parlivo::transcript {

struct Header {
    std::int64_t started_at_ms = 0;  // Unix time
    std::string source_language;
    std::string target_language;
    std::string service;  // the service's base URL
};

struct Sentence {
    std::int64_t at_ms = 0;                   // when it arrived, from the run's start
    std::optional<std::int64_t> duration_ms;  // only when the service gave one
    std::string source;
    std::string translation;
};

struct Transcript {
    std::string id;
    Header header;
    std::vector<Sentence> sentences;
};

struct Summary {
    std::string id;
    Header header;
    std::size_t sentence_count = 0;
    std::int64_t duration_ms = 0;
};

// A sentence without a duration of its own lasts until the next one; the last one this long.
inline constexpr std::int64_t k_last_sentence_ms = 3000;

// When the sentence at `index` stops being shown, from the run's start.
std::int64_t sentence_end_ms(const std::vector<Sentence>& sentences, std::size_t index);

std::string header_line(const Header& header);
std::string sentence_line(const Sentence& sentence);

// The transcript in a file's text; nullopt when its header is missing or damaged.
std::optional<Transcript> parse_transcript(std::string id, std::string_view text);

Json to_json(const Summary& summary);
Json to_json(const Transcript& transcript);

// Ids are the file names without extension: the start time in milliseconds, with "-N" added
// when another run started in the same millisecond. Anything else is refused, so a page cannot
// name a file outside the folder.
bool valid_id(std::string_view id);

class Folder {
  public:
    explicit Folder(std::filesystem::path path) : m_path(std::move(path)) {}

    const std::filesystem::path& path() const { return m_path; }

    // Creates the file of a new run (and the folder when needed); answers its id. Two runs,
    // also of two processes, never get the same file.
    std::expected<std::string, std::string> create(const Header& header) const;
    std::expected<void, std::string> append(std::string_view id, const Sentence& sentence) const;

    // Every readable transcript, newest first.
    std::vector<Summary> list() const;
    std::expected<Transcript, std::string> read(std::string_view id) const;
    std::expected<void, std::string> remove(std::string_view id) const;
    std::expected<void, std::string> remove_all() const;
    // Removes the transcripts that started before `cutoff_ms` (Unix time); answers how many.
    std::size_t remove_started_before(std::int64_t cutoff_ms) const;

  private:
    std::filesystem::path file_of(std::string_view id) const;

    std::filesystem::path m_path;
};

}  // namespace parlivo::transcript
