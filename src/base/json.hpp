#pragma once

#include <nlohmann/json.hpp>

namespace parlivo {
using Json = nlohmann::json;
}
