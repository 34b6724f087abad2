// The page declares every host command and its argument records in web/src/bridge/protocol.ts,
// with each choice as a union of string literals; the host declares them in its request records
// and the choices' spelling tables. A name or a spelling that differs on one side would only show
// as a refusal at run time, so the two are held to each other here, in both directions, and so
// are the window operations the page uses and the host's window-operation table.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "shell/window_ops.hpp"

namespace parlivo::app {
namespace {

// One page argument: a string (both lists empty), a record (its member names) or a choice (its
// spellings), each list sorted.
struct Shape {
    std::vector<std::string> fields;
    std::vector<std::string> choices;
};
// Command name -> argument name -> its shape.
using Signatures = std::map<std::string, std::map<std::string, Shape>>;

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

// The literals of `export type NAME = 'a' | 'b';`; nothing when NAME is not declared that way.
std::optional<std::vector<std::string>> literal_union(const std::string& source,
                                                      const std::string& name) {
    const std::regex declaration("export type " + name + R"(\s*=\s*([^;]*);)");
    std::smatch found;
    if (!std::regex_search(source, found, declaration)) {
        return std::nullopt;
    }
    const std::string body = found[1];
    static const std::regex literal(R"(^\s*\|?\s*'([^']*)')");
    std::vector<std::string> out;
    for (auto rest = body.cbegin(); std::regex_search(rest, body.cend(), found, literal);
         rest = found[0].second) {
        out.push_back(found[1]);
    }
    EXPECT_FALSE(out.empty()) << name << " is not a union of string literals: " << body;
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
            auto& shape = params[name];
            if (type == "string") {
                continue;
            }
            if (auto choices = literal_union(source, type)) {
                shape.choices = std::move(*choices);
                std::sort(shape.choices.begin(), shape.choices.end());
                continue;
            }
            for (const auto& [field, field_type] : members(interface_body(source, type))) {
                EXPECT_EQ(field_type, "string") << type << "." << field;
                shape.fields.push_back(field);
            }
            EXPECT_FALSE(shape.fields.empty()) << type;
            std::sort(shape.fields.begin(), shape.fields.end());
        }
    }
    return out;
}

Signatures host_signatures() {
    CommandState state(k_identity);
    const shell::CommandTable table = command_table(state);
    Signatures out;
    for (const auto& name : table.names()) {
        auto& params = out[name];
        for (const auto& param : table.find(name)->params) {
            Shape shape{.fields = param.record_fields, .choices = param.choices};
            std::sort(shape.fields.begin(), shape.fields.end());
            std::sort(shape.choices.begin(), shape.choices.end());
            params[param.name] = std::move(shape);
        }
    }
    return out;
}

std::string describe(const Signatures& signatures) {
    std::string out;
    for (const auto& [command, params] : signatures) {
        out += command + "(";
        for (const auto& [param, shape] : params) {
            out += " " + param;
            if (!shape.fields.empty()) {
                out += "{";
                for (const auto& field : shape.fields) {
                    out += " " + field;
                }
                out += " }";
            }
            if (!shape.choices.empty()) {
                out += " =";
                for (const auto& choice : shape.choices) {
                    out += " '" + choice + "'";
                }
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
