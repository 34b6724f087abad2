/*
 * Turns a transcript held in memory into the text of a subtitle or plain text file. A caller maps
 * the requested export to a format and line choice with export_kind, then passes both to render,
 * which branches into numbered cues or time-stamped paragraphs. Both branches split sentence text
 * through text_lines and take their times from cue_time. Nothing here touches the disk or keeps
 * state between calls.
 */
#include "transcript/export.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace parlivo::transcript {

namespace {

// Searching resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty search matches everywhere and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The text's lines without their surrounding blanks, empty lines left out: a blank line would end
// a cue in both subtitle formats.
std::vector<std::string> text_lines(std::string text) {
    replace_all(text, "\r\n", "\n");
    replace_all(text, "\r", "\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `<=` lets a final empty piece through, which the blank check then drops. For "a\n" the
    // pieces are "a" and "", and start then becomes 3, past the size of 2.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\f\v");
        if (first != std::string::npos) {
            line = line.substr(first, line.find_last_not_of(" \t\f\v") - first + 1);
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

// A cue's text may never hold the timing arrow, which would start a new cue.
std::string srt_escape(std::string line) {
    // One pass can leave a new arrow behind: "--->" becomes "-->", and only the second pass makes
    // it "->". Each pass shortens the line, so the loop ends.
    while (line.find("-->") != std::string::npos) {
        replace_all(line, "-->", "->");
    }
    return line;
}

// Escaping '>' also breaks up the timing arrow, as "-->" becomes "--&gt;", so srt_escape is not
// needed for WebVTT.
std::string vtt_escape(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Escapes after splitting, so each result is one finished output line. An empty result means there
// is nothing to show; in bilingual mode a sentence without a translation still yields its source
// lines.
std::vector<std::string> cue_lines(const Sentence& sentence, ExportKind kind) {
    auto lines = text_lines(sentence.translation);
    if (kind.lines == Lines::Bilingual) {
        auto source = text_lines(sentence.source);
        lines.insert(lines.end(), source.begin(), source.end());
    }
    for (auto& line : lines) {
        line = kind.format == Format::Vtt ? vtt_escape(line) : srt_escape(std::move(line));
    }
    return lines;
}

std::string render_cues(const Transcript& transcript, ExportKind kind) {
    std::string out = kind.format == Format::Vtt ? "WEBVTT\n\n" : "";
    int number = 0;
    for (std::size_t i = 0; i < transcript.sentences.size(); ++i) {
        const auto lines = cue_lines(transcript.sentences[i], kind);
        if (lines.empty()) {
            continue;
        }
        // The number goes up only for cues that are written, so skipped sentences leave no gap.
        // The end time still uses the index into the full list, so a skipped sentence can end the
        // cue before it.
        out += std::to_string(++number) + "\n";
        out += cue_time(transcript.sentences[i].at_ms, kind.format) + " --> " +
               cue_time(sentence_end_ms(transcript.sentences, i), kind.format) + "\n";
        for (const auto& line : lines) {
            out += line + "\n";
        }
        out += "\n";
    }
    return out;
}

std::string render_text(const Transcript& transcript) {
    std::string out;
    for (const auto& sentence : transcript.sentences) {
        if (!out.empty()) {
            out += "\n";
        }
        const std::string stamp = cue_time(sentence.at_ms, Format::Srt);
        // Cuts the four characters of the milliseconds: "01:02:03,456" becomes "01:02:03". The
        // stamp is written even when the sentence has no text.
        out += "[" + stamp.substr(0, stamp.size() - 4) + "]\n";
        for (const auto& line : text_lines(sentence.source)) {
            out += line + "\n";
        }
        for (const auto& line : text_lines(sentence.translation)) {
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace

ExportKind export_kind(ExportFormat format) {
    switch (format) {
        case ExportFormat::Srt:
            return {Format::Srt, Lines::Translation};
        case ExportFormat::SrtBilingual:
            return {Format::Srt, Lines::Bilingual};
        case ExportFormat::Vtt:
            return {Format::Vtt, Lines::Translation};
        case ExportFormat::VttBilingual:
            return {Format::Vtt, Lines::Bilingual};
        case ExportFormat::Text:
            break;
    }
    // render does not look at the line choice for plain text, which holds source and translation
    // in either case.
    return {Format::Text, Lines::Bilingual};
}

std::string_view file_extension(Format format) {
    switch (format) {
        case Format::Srt:
            return "srt";
        case Format::Vtt:
            return "vtt";
        case Format::Text:
            break;
    }
    return "txt";
}

// Negative times count as zero, since their remainders would print minus signs inside the fields.
// For example, 3'723'456 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 456 ms.
std::string cue_time(std::int64_t ms, Format format) {
    ms = std::max<std::int64_t>(ms, 0);
    const auto hours = ms / 3'600'000;
    const auto minutes = ms / 60'000 % 60;
    const auto seconds = ms / 1000 % 60;
    const auto millis = ms % 1000;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%c%03lld",
                  static_cast<long long>(hours), static_cast<long long>(minutes),
                  static_cast<long long>(seconds), format == Format::Srt ? ',' : '.',
                  static_cast<long long>(millis));
    return buffer;
}

std::string render(const Transcript& transcript, ExportKind kind) {
    if (kind.format == Format::Text) {
        return render_text(transcript);
    }
    return render_cues(transcript, kind);
}

}  // namespace parlivo::transcript
