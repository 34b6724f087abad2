#include "shell/resources.hpp"

namespace parlivo::shell {

const Resource* find_resource(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
        path = path.substr(0, cut);
    }
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    for (const auto& resource : page_resources()) {
        if (resource.path == path) {
            return &resource;
        }
    }
    return nullptr;
}

}  // namespace parlivo::shell
