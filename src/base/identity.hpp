#pragma once

#include <string_view>

namespace parlivo {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view description;
    std::string_view author;
};

inline constexpr Identity k_identity{
    .product_name = "Parlivo",
    .version = "1.0.0",
    .identifier = "com.parlivo.desktop",
    .package_name = "parlivo-desktop",
    .description = "Parlivo跨平台实时语音识别与翻译",
    .author = "Parlivo",
};

}  // namespace parlivo
