#include <cstdio>

#include "capture/packet_source.hpp"

namespace parlivo::capture {

std::string describe_code(std::string_view text, std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08X)", static_cast<unsigned>(code));
    if (text.empty()) {
        return hex;
    }
    return std::string(text) + " " + hex;
}

std::string init_failure(const CaptureNames& names, std::string_view description) {
    return "初始化 " + std::string(names.system) + " 音频失败: " + std::string(description);
}

std::string capture_failure(const CaptureNames& names, std::string_view description) {
    return std::string(names.api) + " 系统声音采集失败: " + std::string(names.system) +
           " returned an error: " + std::string(description);
}

}  // namespace parlivo::capture
