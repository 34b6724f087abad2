// The Secret Service vault against a real gnome-keyring-daemon (run through with-keyring.sh).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/credentials.hpp"
#include "vault_contract.hpp"

namespace parlivo::service {
namespace {

std::string run(const std::string& command, const std::string& input = {}) {
    if (!input.empty()) {
        FILE* pipe = popen(command.c_str(), "w");
        fwrite(input.data(), 1, input.size(), pipe);
        pclose(pipe);
        return {};
    }
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[256];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    return out;
}

bool in_keyring_session() {
    return std::getenv("PARLIVO_KEYRING_READY") != nullptr;
}

class SecretServiceVault : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_keyring_session()) {
            GTEST_SKIP() << "needs the keyring session of with-keyring.sh";
        }
    }
};

TEST_F(SecretServiceVault, KeepsTheVaultContract) {
    auto vault = make_system_vault();
    expect_vault_contract(*vault);
}

TEST_F(SecretServiceVault, StoresTheTokenAsTextOtherProgramsCanRead) {
    auto vault = make_system_vault();
    const std::string token = "tok-\xC3\xA9-\xF0\x9F\x98\x80";
    ASSERT_TRUE(save_session_token(*vault, token));
    EXPECT_EQ(run("secret-tool lookup service Parlivo username saas-session"), token);
    const std::string listing =
        run("secret-tool search service Parlivo username saas-session 2>&1");
    EXPECT_NE(listing.find("label = saas-session.Parlivo"), std::string::npos) << listing;

    auto loaded = load_session_token(*vault);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->view(), token);

    ASSERT_TRUE(clear_session_token(*vault));
    EXPECT_EQ(run("secret-tool lookup service Parlivo username saas-session"), "");
    EXPECT_EQ(load_session_token(*vault).error(),
              "尚未登录或登录凭据不可用: No matching entry found in secure storage");
    EXPECT_TRUE(clear_session_token(*vault));
}

TEST_F(SecretServiceVault, TextThatIsNotUtf8IsRefused) {
    run("secret-tool store --label=other service Parlivo username saas-session",
        std::string("\xFF\xFEtok", 5));
    auto vault = make_system_vault();
    EXPECT_EQ(load_session_token(*vault).error(),
              "尚未登录或登录凭据不可用: Data is not UTF-8 encoded");
    EXPECT_TRUE(clear_session_token(*vault));
}

// Run by the wrapper in a process whose session bus does not exist.
TEST(SecretServiceUnreachable, ReportsThatTheStoreCannotBeReached) {
    if (std::getenv("PARLIVO_EXPECT_NO_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "run by with-keyring.sh without a session bus";
    }
    auto vault = make_system_vault();
    const std::string prefix = "Couldn't access platform secure storage: ";
    const auto loaded = load_session_token(*vault);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("尚未登录或登录凭据不可用: " + prefix))
        << loaded.error();
    const auto saved = save_session_token(*vault, "t");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("保存系统登录凭据失败: " + prefix)) << saved.error();
    const auto cleared = clear_session_token(*vault);
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(cleared.error().starts_with("清除登录凭据失败: " + prefix)) << cleared.error();
}

}  // namespace
}  // namespace parlivo::service
