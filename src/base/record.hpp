#pragma once

// Request records: a plain struct that lists its members once, by wire name, in a static
// `k_fields` tuple of fields. The command bridge decodes page arguments through that list, and
// the same list names the record's members wherever they are described.
//
//   struct OrderRequest {
//       std::string server_url;
//       std::string order_id;
//       static constexpr std::tuple k_fields{field("serverUrl", &OrderRequest::server_url),
//                                            field("orderId", &OrderRequest::order_id)};
//   };
//
// A member is text (std::string, or a type built from a string view), a record of text members,
// or a choice: an enum whose wire spellings are declared once, beside it, by a `spellings`
// function that argument-dependent lookup finds. The page sends one of those spellings; anything
// else is refused before the handler runs, and the handler takes the enum.
//
//   enum class Switch { On, Off };
//   constexpr std::array<Spelling<Switch>, 2> spellings(Switch) {
//       return {{{Switch::On, "on"}, {Switch::Off, "off"}}};
//   }

#include <optional>
#include <ranges>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace parlivo {

template <class Record, class Member>
struct Field {
    std::string_view name;
    Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
    return {name, member};
}

template <class T>
concept RecordType = requires {
    T::k_fields;
};

// A record without members, for commands that take no arguments.
struct NoArgs {
    static constexpr std::tuple<> k_fields{};
};

template <class Enum>
struct Spelling {
    Enum value;
    std::string_view text;
};

template <class T>
concept ChoiceType = std::is_enum_v<T> && requires(T value) {
    { spellings(value) } -> std::ranges::range;
};

// The choice spelt `text`, or nothing for a spelling it does not declare (case matters).
template <ChoiceType T>
constexpr std::optional<T> parse_choice(std::string_view text) {
    for (const Spelling<T>& spelling : spellings(T{})) {
        if (spelling.text == text) {
            return spelling.value;
        }
    }
    return std::nullopt;
}

// Calls `visit(field)` for every field of the record, in declaration order; stops at the first
// visit that answers false. Answers whether every visit answered true.
template <RecordType Record, class Visit>
constexpr bool each_field(Visit&& visit) {
    return std::apply([&](const auto&... fields) { return (visit(fields) && ...); },
                      Record::k_fields);
}

}  // namespace parlivo
