// The page declares every host command and its argument records in web/src/bridge/protocol.ts;
// the host declares them in its request records. A name spelt differently on one side would only
// show as a refusal at run time, so the two are held to each other here.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"

namespace parlivo::app {
namespace {

// Command name -> its page arguments: argument name -> the record's member names, sorted
// (empty for a string argument).
using Signatures = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

std::string read_protocol() {
    std::ifstream file(PARLIVO_SOURCE_DIR "/web/src/bridge/protocol.ts");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The body of `export interface NAME { ... }`, up to the closing brace at the start of a line.
std::string interface_body(const std::string& source, const std::string& name) {
    const std::string head = "export interface " + name + " {";
    const auto begin = source.find(head);
    if (begin == std::string::npos) {
        ADD_FAILURE() << "protocol.ts declares no interface " << name;
        return {};
    }
    const auto end = source.find("\n}", begin);
    return source.substr(begin + head.size(), end - begin - head.size());
}

// Members of an inline object type or an interface body: name -> type.
std::vector<std::pair<std::string, std::string>> members(const std::string& body) {
    static const std::regex member(R"((\w+)\??\s*:\s*(\w+)\s*[;,]?)");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it) {
        out.emplace_back((*it)[1], (*it)[2]);
    }
    return out;
}

Signatures page_signatures() {
    const std::string source = read_protocol();
    const std::string commands = interface_body(source, "Commands");
    static const std::regex command(R"((\w+)\s*:\s*\{\s*args\s*:\s*(NoArgs|\{[^}]*\}))");
    Signatures out;
    for (std::sregex_iterator it(commands.begin(), commands.end(), command), end; it != end; ++it) {
        auto& params = out[(*it)[1]];
        const std::string args = (*it)[2];
        if (args == "NoArgs") {
            continue;
        }
        for (const auto& [name, type] : members(args.substr(1, args.size() - 2))) {
            auto& fields = params[name];
            if (type != "string") {
                for (const auto& [field, field_type] : members(interface_body(source, type))) {
                    EXPECT_EQ(field_type, "string") << type << "." << field;
                    fields.push_back(field);
                }
                EXPECT_FALSE(fields.empty()) << type;
            }
            std::sort(fields.begin(), fields.end());
        }
    }
    return out;
}

Signatures host_signatures() {
    const shell::CommandTable table = command_table();
    Signatures out;
    for (const auto& name : table.names()) {
        auto& params = out[name];
        for (const auto& param : table.find(name)->params) {
            auto fields = param.record_fields;
            std::sort(fields.begin(), fields.end());
            params[param.name] = fields;
        }
    }
    return out;
}

std::string describe(const Signatures& signatures) {
    std::string out;
    for (const auto& [command, params] : signatures) {
        out += command + "(";
        for (const auto& [param, fields] : params) {
            out += " " + param;
            if (!fields.empty()) {
                out += "{";
                for (const auto& field : fields) {
                    out += " " + field;
                }
                out += " }";
            }
        }
        out += " )\n";
    }
    return out;
}

TEST(Protocol, HostCommandsMatchThePageDeclarations) {
    const Signatures page = page_signatures();
    // The page's file must have been read and understood, not merely be empty.
    ASSERT_GE(page.size(), 12u) << describe(page);
    EXPECT_EQ(describe(host_signatures()), describe(page));
}

}  // namespace
}  // namespace parlivo::app
