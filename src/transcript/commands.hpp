#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "base/identity.hpp"
#include "base/record.hpp"
#include "shell/command.hpp"
#include "transcript/export.hpp"
#include "transcript/store.hpp"

namespace parlivo::transcript {

struct StartTranscriptArgs {
    std::string source_language;
    std::string target_language;
    std::string service;
    static constexpr std::tuple k_fields{
        field("sourceLanguage", &StartTranscriptArgs::source_language),
        field("targetLanguage", &StartTranscriptArgs::target_language),
        field("service", &StartTranscriptArgs::service)};
};

struct AppendTranscriptArgs {
    std::string id;
    std::string source;
    std::string translation;
    static constexpr std::tuple k_fields{field("id", &AppendTranscriptArgs::id),
                                         field("source", &AppendTranscriptArgs::source),
                                         field("translation", &AppendTranscriptArgs::translation)};
};

struct TranscriptIdArgs {
    std::string id;
    static constexpr std::tuple k_fields{field("id", &TranscriptIdArgs::id)};
};

struct ExportTranscriptArgs {
    std::string id;
    ExportFormat format;
    static constexpr std::tuple k_fields{field("id", &ExportTranscriptArgs::id),
                                         field("format", &ExportTranscriptArgs::format)};
};

// How long transcripts are kept: 7, 30 or 90 days, or for good.
enum class Retention { Days7, Days30, Days90, Forever };
constexpr std::array<Spelling<Retention>, 4> spellings(Retention) {
    return {{{Retention::Days7, "7"},
             {Retention::Days30, "30"},
             {Retention::Days90, "90"},
             {Retention::Forever, "forever"}}};
}

struct PruneTranscriptsArgs {
    Retention keep;
    static constexpr std::tuple k_fields{field("keep", &PruneTranscriptsArgs::keep)};
};

// The transcripts' folder under the per-user data folder, or the text every transcript command
// answers without one. Found once, at start-up.
using TranscriptFolder = std::expected<Folder, std::string>;
TranscriptFolder transcript_folder(const Identity& identity);

// The runs this process is recording: each sentence's time is taken from its run's start on the
// steady clock, when the host receives it.
struct OpenRuns {
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> started;
};

// The transcript commands over one folder and the runs being recorded into it; both must outlive
// the table.
void register_transcript_commands(shell::CommandTable& table, const TranscriptFolder& folder,
                                  OpenRuns& runs);

}  // namespace parlivo::transcript
