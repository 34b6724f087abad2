#pragma once

// A transcript as a file for other programs: SubRip, WebVTT or plain text, UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "transcript/store.hpp"

namespace parlivo::transcript {

enum class Format { Srt, Vtt, Text };
// Translation only, or the translation with the source line under it.
enum class Lines { Translation, Bilingual };

struct ExportKind {
    Format format = Format::Srt;
    Lines lines = Lines::Translation;
};

// "srt", "srt-bilingual", "vtt", "vtt-bilingual", "txt".
std::optional<ExportKind> parse_export_kind(std::string_view name);
std::string_view file_extension(Format format);

// "HH:MM:SS,mmm" for SubRip, "HH:MM:SS.mmm" for WebVTT; hours grow past two digits as needed.
std::string cue_time(std::int64_t ms, Format format);

std::string render(const Transcript& transcript, ExportKind kind);

}  // namespace parlivo::transcript
