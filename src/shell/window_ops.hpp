#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/window.hpp"

namespace parlivo::shell {

// The pages' window operations, by their wire names. This table is the permission list: an
// operation is allowed exactly when it is here, and every one of them is implemented by each
// backend through the typed interface in window.hpp. Argument decoding, range checks and the
// refusal texts live here once.

// Whether a page may use this operation.
bool operation_allowed(std::string_view operation);
std::string operation_refused_error(std::string_view operation);

// One operation of the permission list and the members of its argument object.
struct OperationShape {
    std::string_view name;
    std::vector<std::string_view> args;
};
// Every operation a page may use, with its arguments.
std::vector<OperationShape> allowed_operations();

// Operations about the application itself, the same on every platform; nothing for the others.
std::optional<Json> application_operation(std::string_view operation);

// Runs one page operation on the window with this label. The caller has already checked the
// sender's origin; this checks the permission list.
std::expected<Json, std::string> run_page_operation(Windows& windows, std::string_view label,
                                                    std::string_view operation, const Json& args);

Json to_json(const MonitorInfo& monitor);

}  // namespace parlivo::shell
