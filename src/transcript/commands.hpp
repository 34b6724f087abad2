#pragma once

#include <string>
#include <tuple>

#include "base/record.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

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

// `format`: "srt", "srt-bilingual", "vtt", "vtt-bilingual" or "txt".
struct ExportTranscriptArgs {
    std::string id;
    std::string format;
    static constexpr std::tuple k_fields{field("id", &ExportTranscriptArgs::id),
                                         field("format", &ExportTranscriptArgs::format)};
};

// `keep`: "7", "30" or "90" days, or "forever".
struct PruneTranscriptsArgs {
    std::string keep;
    static constexpr std::tuple k_fields{field("keep", &PruneTranscriptsArgs::keep)};
};

// The runs being recorded: each sentence's time is taken when the host receives it.
void manage_transcript_state(App& app);

void register_transcript_commands(shell::CommandTable& table);

}  // namespace parlivo::transcript
