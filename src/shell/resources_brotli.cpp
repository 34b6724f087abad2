#include <brotli/decode.h>

#include "shell/resources.hpp"

namespace parlivo::shell {

std::optional<std::vector<std::uint8_t>> decompress(const Resource& resource) {
    if (resource.encoding == Encoding::identity) {
        return std::vector<std::uint8_t>(resource.stored.begin(), resource.stored.end());
    }
    std::vector<std::uint8_t> out(resource.size);
    std::size_t out_size = out.size();
    const auto status = BrotliDecoderDecompress(resource.stored.size(), resource.stored.data(),
                                                &out_size, out.data());
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != resource.size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace parlivo::shell
