/*
 * Answers the pages' commands for recording, listing, reading, deleting, exporting and pruning
 * transcripts. Registration binds each command to one shared TranscriptFolder, and starting and
 * appending also share OpenRuns: a start stores the run's steady-clock instant under the new id,
 * and an append needs that entry to work out the sentence's offset. Failures travel back as error
 * texts, including the folder's own error when there is no data folder. Export is the one command
 * that also uses the App, for the save dialog.
 */
#include "transcript/commands.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>

#include "diag/paths.hpp"
#include "transcript/export.hpp"
#include "transcript/store.hpp"

namespace parlivo::transcript {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, for start times that must still mean something after a restart and for the
// prune cutoff. Offsets within a run use the steady clock instead, which a change of the system
// time doesn't move.
std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "Parlivo-20261216-0825.srt", in local time.
std::string suggested_name(std::int64_t started_at_ms, Format format) {
    const auto seconds = static_cast<std::time_t>(started_at_ms / 1000);
    // Stays empty when the time can't be converted, and the name is then "Parlivo-." followed by
    // the extension.
    char stamp[32] = "";
    // Only the UI thread calls this, so localtime's shared buffer is safe here.
    if (const std::tm* local = std::localtime(&seconds)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", local);
    }
    return "Parlivo-" + std::string(stamp) + "." + std::string(file_extension(format));
}

std::string_view type_name(Format format) {
    switch (format) {
        case Format::Srt:
            return "SRT 字幕";
        case Format::Vtt:
            return "WebVTT 字幕";
        // Text shares the return after the switch. With no default label, compilers can warn when
        // a new Format is not handled here.
        case Format::Text:
            break;
    }
    return "文本";
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            const std::string& text) {
    // Binary mode keeps the line ends exactly as rendered, where Windows would otherwise turn each
    // "\n" into "\r\n". An existing file at this path is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return std::unexpected(std::string("无法导出记录: cannot open the file for writing"));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, because buffered text may reach the disk only now and a full disk
    // would show up here.
    out.close();
    if (!out) {
        return std::unexpected(std::string("无法导出记录: cannot write the file"));
    }
    return {};
}

// 0 for good.
std::int64_t keep_days(Retention keep) {
    switch (keep) {
        case Retention::Days7:
            return 7;
        case Retention::Days30:
            return 30;
        case Retention::Days90:
            return 90;
        case Retention::Forever:
            break;
    }
    return 0;
}

shell::CommandResult start_transcript(const TranscriptFolder& folder, OpenRuns& runs,
                                      const StartTranscriptArgs& args) {
    // Each command tests the folder before using it: applying -> to an expected that holds an
    // error is undefined behaviour.
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // Taken before the transcript is created, so the time that takes counts towards the sentences'
    // offsets.
    const auto started = Clock::now();
    auto id = folder->create(Header{.started_at_ms = unix_now_ms(),
                                    .source_language = args.source_language,
                                    .target_language = args.target_language,
                                    .service = args.service});
    if (!id) {
        return std::unexpected(id.error());
    }
    // Recorded only after a successful create, so a failed start leaves no run to append to.
    runs.started[*id] = started;
    return Json{{"id", *id}};
}

shell::CommandResult append_transcript(const TranscriptFolder& folder, const OpenRuns& runs,
                                       const AppendTranscriptArgs& args) {
    // Read first, so that the lookup and the folder access don't delay the sentence's time.
    const auto now = Clock::now();
    auto run = runs.started.find(args.id);
    // A transcript from an earlier process is refused here even if it is still in the folder,
    // since its steady-clock start is not known.
    if (run == runs.started.end()) {
        return std::unexpected(std::string("找不到这条记录"));
    }
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // A run started at 10.0 s on the steady clock and a sentence received at 12.5 s give 2500.
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - run->second).count();
    auto appended = folder->append(args.id, Sentence{.at_ms = at,
                                                     .duration_ms = {},
                                                     .source = args.source,
                                                     .translation = args.translation});
    if (!appended) {
        return std::unexpected(appended.error());
    }
    return Json();
}

std::expected<Transcript, std::string> read_from(const TranscriptFolder& folder,
                                                 std::string_view id) {
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return folder->read(id);
}

shell::CommandResult export_transcript(App& app, const TranscriptFolder& folder,
                                       const ExportTranscriptArgs& args) {
    const ExportKind kind = export_kind(args.format);
    // Read before the dialog opens: a transcript that can't be read fails without asking for a
    // path, and the suggested name needs its start time.
    auto transcript = read_from(folder, args.id);
    if (!transcript) {
        return std::unexpected(transcript.error());
    }
    auto chosen = app.backend().choose_save_path(shell::SaveDialogSpec{
        .title = "导出记录",
        .suggested_name = suggested_name(transcript->header.started_at_ms, kind.format),
        .type_name = std::string(type_name(kind.format)),
        .extension = std::string(file_extension(kind.format)),
        // The transcripts view is in the main window.
        .parent = "main"});
    if (!chosen) {
        return std::unexpected("无法导出记录: " + chosen.error());
    }
    // The outer value tells whether the dialog worked, the inner one whether it gave a path.
    // Without a path nothing is written and the answer carries no "path" member.
    if (!*chosen) {
        return Json();
    }
    auto written = write_file(**chosen, render(*transcript, kind));
    if (!written) {
        return std::unexpected(written.error());
    }
    // u8string gives UTF-8 on every platform but as char8_t, so the bytes are copied into the
    // plain string that Json takes.
    const auto path = (*chosen)->u8string();
    return Json{{"path", std::string(path.begin(), path.end())}};
}

}  // namespace

TranscriptFolder transcript_folder(const Identity& identity) {
    auto data = diag::app_data_folder(identity);
    if (!data) {
        return std::unexpected(std::string("无法保存记录: no per-user data folder"));
    }
    return Folder(*data / "transcripts");
}

void register_transcript_commands(shell::CommandTable& table, const TranscriptFolder& folder,
                                  OpenRuns& runs) {
    table.add_sync<StartTranscriptArgs>(
        "start_transcript",
        [&folder, &runs](App&, const StartTranscriptArgs& args) -> shell::CommandResult {
            return start_transcript(folder, runs, args);
        });
    table.add_sync<AppendTranscriptArgs>(
        "append_transcript",
        [&folder, &runs](App&, const AppendTranscriptArgs& args) -> shell::CommandResult {
            return append_transcript(folder, runs, args);
        });
    table.add_sync<NoArgs>("list_transcripts",
                           [&folder](App&, const NoArgs&) -> shell::CommandResult {
                               if (!folder) {
                                   return std::unexpected(folder.error());
                               }
                               // Made an array up front, so that a folder without transcripts
                               // answers an empty list.
                               Json list = Json::array();
                               for (const auto& summary : folder->list()) {
                                   list.push_back(to_json(summary));
                               }
                               return list;
                           });
    table.add_sync<TranscriptIdArgs>(
        "read_transcript", [&folder](App&, const TranscriptIdArgs& args) -> shell::CommandResult {
            auto transcript = read_from(folder, args.id);
            if (!transcript) {
                return std::unexpected(transcript.error());
            }
            return to_json(*transcript);
        });
    table.add_sync<TranscriptIdArgs>(
        "delete_transcript", [&folder](App&, const TranscriptIdArgs& args) -> shell::CommandResult {
            if (!folder) {
                return std::unexpected(folder.error());
            }
            if (auto removed = folder->remove(args.id); !removed) {
                return std::unexpected(removed.error());
            }
            return Json();
        });
    table.add_sync<NoArgs>("delete_all_transcripts",
                           [&folder](App&, const NoArgs&) -> shell::CommandResult {
                               if (!folder) {
                                   return std::unexpected(folder.error());
                               }
                               if (auto removed = folder->remove_all(); !removed) {
                                   return std::unexpected(removed.error());
                               }
                               return Json();
                           });
    table.add_sync<ExportTranscriptArgs>(
        "export_transcript",
        [&folder](App& app, const ExportTranscriptArgs& args) -> shell::CommandResult {
            return export_transcript(app, folder, args);
        });
    table.add_sync<PruneTranscriptsArgs>(
        "prune_transcripts",
        [&folder](App&, const PruneTranscriptsArgs& args) -> shell::CommandResult {
            if (!folder) {
                return std::unexpected(folder.error());
            }
            const std::int64_t days = keep_days(args.keep);
            std::size_t removed = 0;
            // Zero means keep for good and must skip the removal: the cutoff would otherwise be
            // the present moment and match every transcript started before it.
            if (days > 0) {
                // 86'400'000 is one day in milliseconds, so 7 days puts the cutoff 604'800'000 ms
                // back. The 64-bit day count matters: 90 days is 7'776'000'000 ms, too large for a
                // 32-bit int.
                removed = folder->remove_started_before(unix_now_ms() - days * 86'400'000);
            }
            return Json{{"removed", removed}};
        });
}

}  // namespace parlivo::transcript
