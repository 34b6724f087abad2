#include "shell/command.hpp"

namespace parlivo::shell {

std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            return "nothing";
        default:
            return "a number";
    }
}

void CommandTable::add(std::string name, Execution execution, std::vector<Param> params,
                       decltype(Command::bind) bind) {
    m_commands.insert_or_assign(
        std::move(name),
        Command{.execution = execution, .params = std::move(params), .bind = std::move(bind)});
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(m_commands.size());
    for (const auto& [name, command] : m_commands) {
        out.push_back(name);
    }
    return out;
}

std::string not_found_error(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

}  // namespace parlivo::shell
