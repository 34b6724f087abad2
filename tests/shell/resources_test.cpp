/*
 * Holds the built-in page resources against the web build directory they are meant to match. One
 * test walks that directory and compares each file's bytes, encoding and content type with what
 * lookup and decompression return. The others pin how request paths are resolved and that
 * truncated data gives no result.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/resources.hpp"

namespace parlivo::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk; a file that cannot be opened reads as empty.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Resources, EveryBuiltFileIsServedWithItsBytesAndType) {
    const fs::path dist = PARLIVO_WEB_DIST;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        // Dot files are not counted, so one that was built in would break the total at the end.
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) {
            continue;
        }
        ++files;
        // generic_string() gives forward slashes on every platform, as lookup paths need.
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        const Resource* resource = find_resource(path);
        ASSERT_NE(resource, nullptr) << path;
        EXPECT_EQ(decompress(*resource), read_file(entry.path())) << path;
        EXPECT_EQ(resource->encoding, Encoding::brotli) << path;
        // Tiny files may grow when compressed, hence the 16 bytes of slack.
        EXPECT_LT(resource->stored.size(), resource->size + 16) << path;
        const auto ext = entry.path().extension().string();
        const std::string_view type = resource->content_type;
        if (ext == ".html") {
            EXPECT_EQ(type, "text/html; charset=utf-8");
        } else if (ext == ".js") {
            EXPECT_EQ(type, "text/javascript; charset=utf-8");
        } else if (ext == ".css") {
            EXPECT_EQ(type, "text/css; charset=utf-8");
        } else if (ext == ".svg") {
            EXPECT_EQ(type, "image/svg+xml");
        }
    }
    EXPECT_GT(files, 0u);
    // Catches resources left in the table without a file behind them.
    EXPECT_EQ(page_resources().size(), files);
}

TEST(Resources, LookupRules) {
    ASSERT_NE(find_resource("/index.html"), nullptr);
    EXPECT_EQ(find_resource("/"), find_resource("/index.html"));
    EXPECT_EQ(find_resource("/index.html?overlay=1"), find_resource("/index.html"));
    EXPECT_EQ(find_resource("/index.html#top"), find_resource("/index.html"));
    EXPECT_EQ(find_resource("/missing.js"), nullptr);
    // Lookup is case-sensitive.
    EXPECT_EQ(find_resource("/INDEX.HTML"), nullptr);
    EXPECT_EQ(find_resource("/../index.html"), nullptr);
}

TEST(Resources, DamagedDataIsRefused) {
    const Resource* index = find_resource("/index.html");
    ASSERT_NE(index, nullptr);
    std::vector<std::uint8_t> cut(
        index->stored.begin(),
        index->stored.begin() + static_cast<std::ptrdiff_t>(index->stored.size() / 2));
    // Keeps the full size while half of the stored bytes are gone.
    const Resource damaged{index->path, index->content_type, Encoding::brotli, cut, index->size};
    EXPECT_EQ(decompress(damaged), std::nullopt);
}

}  // namespace
}  // namespace parlivo::shell
