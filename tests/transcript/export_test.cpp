// The exporters against a table of transcripts. Every SubRip and WebVTT file is read back by a
// small reader written here from the formats' rules (not from the writer), and the cues it finds
// must be the sentences that went in.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

#include "transcript/export.hpp"

namespace parlivo::transcript {
namespace {

// One subtitle as read back from a file, with times in milliseconds. The defaulted comparison lets
// whole lists of cues be checked with one EXPECT_EQ.
struct Cue {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::string> lines;
    bool operator==(const Cue&) const = default;
};

// gtest uses this operator to print cues when a comparison fails. A cue from 0 to 999 with the
// lines a and b prints as 0->999 [a|b|].
std::ostream& operator<<(std::ostream& out, const Cue& cue) {
    out << cue.start << "->" << cue.end << " [";
    for (const auto& line : cue.lines) {
        out << line << "|";
    }
    return out << "]";
}

// A line feed at the end of the text adds no empty last line: "a\n\nb\n" gives "a", "" and "b".
// Carriage returns stay in the line, so one left behind by the exporter would show up in the
// comparison.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Blocks of lines separated by one or more empty lines.
std::vector<std::vector<std::string>> blocks(const std::string& text) {
    // Starts with one empty block, so back() is valid from the first line on and is the block
    // being filled.
    std::vector<std::vector<std::string>> out(1);
    for (const auto& line : split_lines(text)) {
        if (line.empty()) {
            // A new block opens only if the current one has lines. Several empty lines in a row
            // therefore split once, and empty lines at the start split nothing.
            if (!out.back().empty()) {
                out.emplace_back();
            }
        } else {
            out.back().push_back(line);
        }
    }
    // Text that ends in an empty line, or has no lines at all, leaves an unfilled block at the
    // end. Dropping it means callers get only blocks with at least one line and may read block[0].
    if (out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// Reads a timing line into start and end in milliseconds, or nullopt if the line as a whole does
// not have that form. Hours may have more than two digits, as in 100:00:00,001, which is
// 360000001.
std::optional<std::pair<std::int64_t, std::int64_t>> timing(const std::string& line,
                                                            char separator) {
    const std::string s(1, separator);
    const std::regex pattern(R"(^(\d{2,}):(\d{2}):(\d{2}))" + s +
                             R"((\d{3}) --> (\d{2,}):(\d{2}):(\d{2}))" + s + R"((\d{3})$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) {
        return std::nullopt;
    }
    // The start fills groups 1 to 4 and the end groups 5 to 8, so the argument is the group
    // holding the hours. For 01:02:03,456 the sum is 3600000 + 120000 + 3000 + 456 = 3723456.
    auto ms = [&](int first) {
        return std::stoll(m[first]) * 3'600'000 + std::stoll(m[first + 1]) * 60'000 +
               std::stoll(m[first + 2]) * 1000 + std::stoll(m[first + 3]);
    };
    return std::pair{ms(1), ms(5)};
}

// SubRip: number, timing, one or more text lines; numbers count up from 1.
std::vector<Cue> read_srt(const std::string& text) {
    std::vector<Cue> cues;
    for (const auto& block : blocks(text)) {
        EXPECT_GE(block.size(), 3u) << "a cue without text";
        // EXPECT records the failure but does not stop, so a block without a timing line must be
        // skipped before block[1] is read. A block of exactly two lines goes on and gives a cue
        // without text.
        if (block.size() < 2) {
            continue;
        }
        EXPECT_EQ(block[0], std::to_string(cues.size() + 1));
        auto times = timing(block[1], ',');
        EXPECT_TRUE(times) << block[1];
        // Unreadable times become -1, which no expected cue contains, so the cue stays in the list
        // and the comparison fails there as well.
        Cue cue{times ? times->first : -1, times ? times->second : -1, {}};
        cue.lines.assign(block.begin() + 2, block.end());
        cues.push_back(std::move(cue));
    }
    return cues;
}

std::string vtt_unescape(const std::string& line) {
    // A bare < would open a tag in WebVTT, so cue text must not hold one before it is unescaped.
    EXPECT_EQ(line.find('<'), std::string::npos) << line;
    std::string out = std::regex_replace(line, std::regex("&lt;"), "<");
    out = std::regex_replace(out, std::regex("&gt;"), ">");
    // The ampersand has to come last. Text that was literally "&lt;" is written as "&amp;lt;";
    // turning &amp; back first would yield "&lt;" and then a wrong "<".
    return std::regex_replace(out, std::regex("&amp;"), "&");
}

// WebVTT: the signature, then cues of an optional identifier, timing and text.
std::vector<Cue> read_vtt(const std::string& text) {
    auto all = blocks(text);
    EXPECT_FALSE(all.empty());
    if (all.empty()) {
        return {};
    }
    // The signature must be a block of its own, so an empty line has to follow it before the first
    // cue.
    EXPECT_EQ(all[0], std::vector<std::string>{"WEBVTT"});
    std::vector<Cue> cues;
    for (std::size_t b = 1; b < all.size(); ++b) {
        const auto& block = all[b];
        // A first line without the arrow is taken as the cue's identifier, which puts the timing
        // at index 1; otherwise the timing is at index 0.
        std::size_t at = block[0].find("-->") == std::string::npos ? 1 : 0;
        EXPECT_LT(at + 1, block.size()) << "a cue without text";
        // Reached when a block is a lone line without an arrow, which leaves no timing line to
        // read.
        if (at >= block.size()) {
            continue;
        }
        auto times = timing(block[at], '.');
        EXPECT_TRUE(times) << block[at];
        Cue cue{times ? times->first : -1, times ? times->second : -1, {}};
        for (std::size_t i = at + 1; i < block.size(); ++i) {
            // Checked on the raw line, since unescaping may rightly bring an arrow back.
            EXPECT_EQ(block[i].find("-->"), std::string::npos) << block[i];
            cue.lines.push_back(vtt_unescape(block[i]));
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

// A sentence without a duration, so the end of its cue has to be worked out from the sentence that
// follows.
Sentence at(std::int64_t ms, std::string source, std::string translation) {
    return Sentence{.at_ms = ms,
                    .duration_ms = std::nullopt,
                    .source = std::move(source),
                    .translation = std::move(translation)};
}

Transcript transcript_of(std::vector<Sentence> sentences) {
    return Transcript{.id = "1", .header = Header{}, .sentences = std::move(sentences)};
}

struct Case {
    std::string name;
    std::vector<Sentence> sentences;
    std::vector<Cue> translation_cues;  // SubRip and WebVTT, translation only
    // The translation's lines come first, then the source's; an empty source adds no line.
    std::vector<Cue> bilingual_cues;
    std::string srt_text_check;  // a piece the SubRip file must hold verbatim; empty for none
};

// A sentence lasts until the next one starts, and the last one gets 3000 ms, so 999 ends at 3999.
// In the final case the blank sentence at 2000 gives no cue but still ends the one before it. Line
// breaks of each kind split the text, and blank lines are dropped because an empty line would end
// the cue. The table is built on the first call and then shared.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"timestamps past an hour",
         {at(3'723'456, "one", "一"), at(360'000'001, "two", "二")},
         {{3'723'456, 360'000'001, {"一"}}, {360'000'001, 360'003'001, {"二"}}},
         {{3'723'456, 360'000'001, {"一", "one"}}, {360'000'001, 360'003'001, {"二", "two"}}},
         "01:02:03,456 --> 100:00:00,001"},
        {"CJK and emoji",
         {at(0, "こんにちは 👋🏽", "안녕하세요 👋🏽"),
          at(999, "家族 👨‍👩‍👧", "一家人 👨‍👩‍👧")},
         {{0, 999, {"안녕하세요 👋🏽"}}, {999, 3999, {"一家人 👨‍👩‍👧"}}},
         {{0, 999, {"안녕하세요 👋🏽", "こんにちは 👋🏽"}},
          {999, 3999, {"一家人 👨‍👩‍👧", "家族 👨‍👩‍👧"}}},
         "00:00:00,999 --> 00:00:03,999"},
        {"line breaks, blank lines and surrounding blanks",
         {at(10, "a\r\n\r\nb", "  第一行\n\n\n第二行 \r第三行\n")},
         {{10, 3010, {"第一行", "第二行", "第三行"}}},
         {{10, 3010, {"第一行", "第二行", "第三行", "a", "b"}}},
         ""},
        {"empty source and a sentence with nothing to show",
         {at(0, "", "只有译文"), at(2000, "   ", " \n "), at(5000, "", "最后")},
         {{0, 2000, {"只有译文"}}, {5000, 8000, {"最后"}}},
         {{0, 2000, {"只有译文"}}, {5000, 8000, {"最后"}}},
         ""},
    };
    return all;
}

TEST(TranscriptExport, SubRipAndWebVttReadBackAsTheSentences) {
    // Both formats are held to the same expected cues, so a difference between them in timing or
    // line handling shows up here.
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto t = transcript_of(c.sentences);
        EXPECT_EQ(read_srt(render(t, {Format::Srt, Lines::Translation})), c.translation_cues);
        EXPECT_EQ(read_srt(render(t, {Format::Srt, Lines::Bilingual})), c.bilingual_cues);
        EXPECT_EQ(read_vtt(render(t, {Format::Vtt, Lines::Translation})), c.translation_cues);
        EXPECT_EQ(read_vtt(render(t, {Format::Vtt, Lines::Bilingual})), c.bilingual_cues);
        // Looks for the timing line in the raw file, so the notation is also checked without the
        // help of the reader above.
        if (!c.srt_text_check.empty()) {
            EXPECT_NE(render(t, {Format::Srt, Lines::Translation}).find(c.srt_text_check),
                      std::string::npos);
        }
    }
}

TEST(TranscriptExport, TextNeverCarriesTheTimingArrowOrMarkup) {
    const auto t = transcript_of({at(0, "a --> b ---> c", "<b>粗体</b> & -->箭头")});
    const auto srt = render(t, {Format::Srt, Lines::Bilingual});
    const auto srt_cues = read_srt(srt);
    ASSERT_EQ(srt_cues.size(), 1u);
    for (const auto& line : srt_cues[0].lines) {
        EXPECT_EQ(line.find("-->"), std::string::npos) << line;
    }
    // SubRip text keeps its tags and ampersands but has each arrow shortened, however many dashes
    // it had: "a --> b ---> c" becomes "a -> b -> c". The original dashes cannot be recovered from
    // the file.
    EXPECT_EQ(srt_cues[0].lines, (std::vector<std::string>{"<b>粗体</b> & ->箭头", "a -> b -> c"}));

    const auto vtt = render(t, {Format::Vtt, Lines::Bilingual});
    // WebVTT escapes the > instead, which breaks up the arrow in the file without losing anything.
    // Reading the cues back below gives the original text.
    EXPECT_NE(vtt.find("&lt;b&gt;粗体&lt;/b&gt; &amp; --&gt;箭头"), std::string::npos) << vtt;
    const auto vtt_cues = read_vtt(vtt);
    ASSERT_EQ(vtt_cues.size(), 1u);
    EXPECT_EQ(vtt_cues[0].lines,
              (std::vector<std::string>{"<b>粗体</b> & -->箭头", "a --> b ---> c"}));
}

TEST(TranscriptExport, CueTimesInBothNotations) {
    // The values sit at the edges: the last millisecond before a minute and before a full day, and
    // an exact hour. A negative time is shown as zero.
    const struct {
        std::int64_t ms;
        std::string srt;
        std::string vtt;
    } times[] = {
        {0, "00:00:00,000", "00:00:00.000"},         {59'999, "00:00:59,999", "00:00:59.999"},
        {3'600'000, "01:00:00,000", "01:00:00.000"}, {86'399'999, "23:59:59,999", "23:59:59.999"},
        {-5, "00:00:00,000", "00:00:00.000"},
    };
    for (const auto& t : times) {
        EXPECT_EQ(cue_time(t.ms, Format::Srt), t.srt);
        EXPECT_EQ(cue_time(t.ms, Format::Vtt), t.vtt);
    }
}

TEST(TranscriptExport, PlainTextHasTimeSourceAndTranslation) {
    const auto t =
        transcript_of({at(3'723'456, "Hello", "你好"), at(3'725'000, "", "没有原文\n两行")});
    // Times are cut to whole seconds, so 3723456 gives 01:02:03. Here the source comes before the
    // translation, unlike in bilingual subtitles. An empty source leaves no gap, a line break
    // inside the translation is kept, and an empty line separates entries but does not follow the
    // last.
    EXPECT_EQ(render(t, {Format::Text, Lines::Bilingual}),
              "[01:02:03]\nHello\n你好\n\n[01:02:05]\n没有原文\n两行\n");
}

TEST(TranscriptExport, KnowsItsFormatNames) {
    // Names are matched with their case, so "SRT" is as unknown as "pdf".
    EXPECT_FALSE(parse_choice<ExportFormat>("SRT"));
    EXPECT_FALSE(parse_choice<ExportFormat>("pdf"));
    const struct {
        const char* name;
        Format format;
        Lines lines;
    } cases[] = {
        {"srt", Format::Srt, Lines::Translation}, {"srt-bilingual", Format::Srt, Lines::Bilingual},
        {"vtt", Format::Vtt, Lines::Translation}, {"vtt-bilingual", Format::Vtt, Lines::Bilingual},
        {"txt", Format::Text, Lines::Bilingual},
    };
    // Each name stands for a pair of file format and choice of lines. Plain text has a single name
    // and counts as bilingual, since it shows both texts.
    for (const auto& c : cases) {
        const auto format = parse_choice<ExportFormat>(c.name);
        ASSERT_TRUE(format) << c.name;
        EXPECT_EQ(export_kind(*format).format, c.format) << c.name;
        EXPECT_EQ(export_kind(*format).lines, c.lines) << c.name;
    }
}

}  // namespace
}  // namespace parlivo::transcript
