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

#include <string_view>
#include <tuple>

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

// Calls `visit(field)` for every field of the record, in declaration order; stops at the first
// visit that answers false. Answers whether every visit answered true.
template <RecordType Record, class Visit>
constexpr bool each_field(Visit&& visit) {
    return std::apply([&](const auto&... fields) { return (visit(fields) && ...); },
                      Record::k_fields);
}

}  // namespace parlivo
