#pragma once

// Host commands: the table the pages call into, and the decoding of a page's arguments into the
// request record a handler takes.
//
// A synchronous handler runs on the UI thread and gets the application handle. An asynchronous
// one runs on a thread of its own and gets only the event sink, so it cannot reach a window.
// What a command keeps between calls is handed to the function that registers it, and its
// handler captures it; the program's start-up owns it and keeps it for as long as the table.

#include <concepts>
#include <expected>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/event_sink.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "shell/app.hpp"
#include "shell/messages.hpp"

namespace parlivo::shell {

enum class Execution { Sync, Async };

// One page argument of a command as the page sees it: a string, one of a choice's spellings, or
// a request record whose members are all strings.
struct Param {
    std::string name;
    std::vector<std::string> record_fields;  // a record argument: its members
    std::vector<std::string> choices;        // a choice argument: its spellings
};

// A call whose arguments have been decoded, ready to run.
using SyncCall = std::function<CommandResult(App&)>;
using AsyncCall = std::function<CommandResult(EventSink&)>;
using BoundCall = std::variant<SyncCall, AsyncCall>;

struct Command {
    Execution execution = Execution::Sync;
    std::vector<Param> params;
    // Decodes the page's arguments: the call to run, or the refusal text.
    std::function<std::expected<BoundCall, std::string>(std::string_view command, const Json& args)>
        bind;
};

// "null", "a string", "an object", ... as the refusal texts name a JSON value's type.
std::string_view json_type_name(const Json& value);

namespace detail {

template <class Record, class F>
using MemberOf = std::remove_cvref_t<decltype(std::declval<Record&>().*(std::declval<F>().member))>;

// Text members are std::string or anything built from a string view (a Secret).
template <class T>
concept TextMember = !RecordType<T> && std::constructible_from<T, std::string_view>;

// Reads one text value; the refusal text (after `what`) when it is not a string.
template <TextMember T>
std::optional<std::string> decode_text(const Json& value, T& out, std::string_view what) {
    if (!value.is_string()) {
        return std::string(what) + "expected a string, got " + std::string(json_type_name(value));
    }
    out = T(std::string_view(value.get_ref<const std::string&>()));
    return std::nullopt;
}

// `"on" or "off"`, `"7", "30", "90" or "forever"`: the spellings a choice takes.
template <ChoiceType T>
std::string spelling_list() {
    std::string out;
    const auto all = spellings(T{});
    for (auto it = std::ranges::begin(all); it != std::ranges::end(all); ++it) {
        if (it != std::ranges::begin(all)) {
            out += std::next(it) == std::ranges::end(all) ? " or " : ", ";
        }
        out += "\"" + std::string(it->text) + "\"";
    }
    return out;
}

// Reads one choice from its spelling; the refusal text (after `what`) for any other value.
template <ChoiceType T>
std::optional<std::string> decode_choice(const Json& value, T& out, std::string_view what) {
    std::string text;
    if (auto refusal = decode_text(value, text, what)) {
        return refusal;
    }
    auto choice = parse_choice<T>(text);
    if (!choice) {
        return std::string(what) + "expected " + spelling_list<T>() + ", got \"" + text + "\"";
    }
    out = *choice;
    return std::nullopt;
}

// The members of a request record inside a page argument; every member is text.
template <RecordType Record>
std::optional<std::string> decode_members(const Json& value, Record& out, const std::string& what) {
    std::optional<std::string> refusal;
    each_field<Record>([&](const auto& f) {
        using Member = MemberOf<Record, decltype(f)>;
        static_assert(TextMember<Member>, "a request record holds text members only");
        const std::string name(f.name);
        auto it = value.find(name);
        if (it == value.end()) {
            refusal = what + ": missing field `" + name + "`";
        } else {
            refusal = decode_text(*it, out.*f.member, what + ": field `" + name + "` ");
        }
        return !refusal;
    });
    return refusal;
}

}  // namespace detail

// The page arguments of a command, decoded into its record, or the refusal text naming the
// argument and the command.
template <RecordType Args>
std::expected<Args, std::string> decode_args(std::string_view command, const Json& args) {
    const std::string where = " of command " + std::string(command);
    if (!args.is_null() && !args.is_object()) {
        return std::unexpected("invalid args" + where + ": expected an object, got " +
                               std::string(json_type_name(args)));
    }
    Args out{};
    std::optional<std::string> refusal;
    each_field<Args>([&](const auto& f) {
        using Member = detail::MemberOf<Args, decltype(f)>;
        const std::string name(f.name);
        const std::string what = "invalid args `" + name + "`" + where;
        if (!args.is_object() || !args.contains(name)) {
            refusal = what + ": missing required key " + name;
        } else if constexpr (RecordType<Member>) {
            const Json& value = args.at(name);
            if (!value.is_object()) {
                refusal = what + ": expected an object, got " + std::string(json_type_name(value));
            } else {
                refusal = detail::decode_members(value, out.*f.member, what);
            }
        } else if constexpr (ChoiceType<Member>) {
            refusal = detail::decode_choice(args.at(name), out.*f.member, what + ": ");
        } else {
            refusal = detail::decode_text(args.at(name), out.*f.member, what + ": ");
        }
        return !refusal;
    });
    if (refusal) {
        return std::unexpected(std::move(*refusal));
    }
    return out;
}

// The page's view of a command's arguments, from its record.
template <RecordType Args>
std::vector<Param> params_of() {
    std::vector<Param> params;
    each_field<Args>([&](const auto& f) {
        using Member = detail::MemberOf<Args, decltype(f)>;
        Param param{.name = std::string(f.name), .record_fields = {}, .choices = {}};
        if constexpr (RecordType<Member>) {
            each_field<Member>([&](const auto& member) {
                param.record_fields.emplace_back(member.name);
                return true;
            });
        } else if constexpr (ChoiceType<Member>) {
            for (const auto& spelling : spellings(Member{})) {
                param.choices.emplace_back(spelling.text);
            }
        }
        params.push_back(std::move(param));
        return true;
    });
    return params;
}

class CommandTable {
  public:
    // A command that runs on the UI thread: handler(App&, const Args&) -> CommandResult.
    template <RecordType Args, class Handler>
    void add_sync(std::string name, Handler handler) {
        add(std::move(name), Execution::Sync, params_of<Args>(),
            binder<Args, SyncCall>(std::move(handler)));
    }

    // A command that runs on a thread of its own:
    // handler(EventSink&, const Args&) -> CommandResult.
    template <RecordType Args, class Handler>
    void add_async(std::string name, Handler handler) {
        add(std::move(name), Execution::Async, params_of<Args>(),
            binder<Args, AsyncCall>(std::move(handler)));
    }

    // Exact, case-sensitive lookup.
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    template <RecordType Args, class Call, class Handler>
    static decltype(Command::bind) binder(Handler handler) {
        return [handler = std::move(handler)](
                   std::string_view command,
                   const Json& args) -> std::expected<BoundCall, std::string> {
            auto decoded = decode_args<Args>(command, args);
            if (!decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
            return BoundCall(Call([handler, request = std::move(*decoded)](auto& context) {
                return handler(context, request);
            }));
        };
    }

    void add(std::string name, Execution execution, std::vector<Param> params,
             decltype(Command::bind) bind);

    std::map<std::string, Command, std::less<>> m_commands;
};

// The bridge's own refusal text for an unknown command.
std::string not_found_error(std::string_view command);

}  // namespace parlivo::shell
