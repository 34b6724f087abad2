#pragma once

// A transcript as a file for other programs: SubRip, WebVTT or plain text, UTF-8.

#include <array>
#include <string>
#include <string_view>

#include "base/record.hpp"
#include "transcript/store.hpp"

namespace parlivo::transcript {

enum class Format { Srt, Vtt, Text };
// Translation only, or the translation with the source line under it.
enum class Lines { Translation, Bilingual };

struct ExportKind {
    Format format = Format::Srt;
    Lines lines = Lines::Translation;
};

// The exports a page asks for, by name.
enum class ExportFormat { Srt, SrtBilingual, Vtt, VttBilingual, Text };
constexpr std::array<Spelling<ExportFormat>, 5> spellings(ExportFormat) {
    return {{{ExportFormat::Srt, "srt"},
             {ExportFormat::SrtBilingual, "srt-bilingual"},
             {ExportFormat::Vtt, "vtt"},
             {ExportFormat::VttBilingual, "vtt-bilingual"},
             {ExportFormat::Text, "txt"}}};
}

ExportKind export_kind(ExportFormat format);
std::string_view file_extension(Format format);

// "HH:MM:SS,mmm" for SubRip, "HH:MM:SS.mmm" for WebVTT; hours grow past two digits as needed.
std::string cue_time(std::int64_t ms, Format format);

std::string render(const Transcript& transcript, ExportKind kind);

}  // namespace parlivo::transcript
