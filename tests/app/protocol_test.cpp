// The page declares every host command and its argument records in web/src/bridge/protocol.ts;
// the host declares them in its request records. A name spelt differently on one side would only
// show as a refusal at run time, so the two are held to each other here, and so are the window
// operations the page uses and the host's window-operation table.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "shell/window_ops.hpp"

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

// Operation name -> the members of its argument object, sorted.
using OperationArgs = std::map<std::string, std::vector<std::string>>;

OperationArgs page_operations() {
    const std::string source = read_protocol();
    const std::string operations = interface_body(source, "Operations");
    static const std::regex operation(R"((\w+)\s*:\s*\{\s*args\s*:\s*(\w+|\{[^}]*\}))");
    OperationArgs out;
    for (std::sregex_iterator it(operations.begin(), operations.end(), operation), end; it != end;
         ++it) {
        auto& args = out[(*it)[1]];
        const std::string type = (*it)[2];
        if (type == "NoArgs") {
            continue;
        }
        const std::string body =
            type.front() == '{' ? type.substr(1, type.size() - 2) : interface_body(source, type);
        for (const auto& [name, member_type] : members(body)) {
            args.push_back(name);
        }
        EXPECT_FALSE(args.empty()) << type;
        std::sort(args.begin(), args.end());
    }
    return out;
}

OperationArgs host_operations() {
    OperationArgs out;
    for (const auto& operation : shell::allowed_operations()) {
        auto& args = out[std::string(operation.name)];
        args.assign(operation.args.begin(), operation.args.end());
        std::sort(args.begin(), args.end());
    }
    return out;
}

TEST(Protocol, PageWindowOperationsAreAllowedWithTheSameArguments) {
    const OperationArgs page = page_operations();
    // The page's file must have been read and understood, not merely be empty.
    ASSERT_GE(page.size(), 10u);
    ASSERT_TRUE(page.contains("setPosition"));
    const OperationArgs host = host_operations();
    for (const auto& [name, args] : page) {
        const auto found = host.find(name);
        if (found == host.end()) {
            ADD_FAILURE() << "the page uses " << name << ", which the host does not allow";
            continue;
        }
        EXPECT_EQ(found->second, args) << name;
    }
}

}  // namespace
}  // namespace parlivo::app
