#include "diag/paths.hpp"

namespace parlivo::diag {

std::optional<std::filesystem::path> app_data_folder(const Identity& identity) {
    auto base = local_data_folder();
    if (!base) {
        return std::nullopt;
    }
    return *base / std::filesystem::path(
                       std::u8string(identity.identifier.begin(), identity.identifier.end()));
}

}  // namespace parlivo::diag
