// The token rules of the credential store against the in-memory vault.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/credentials.hpp"
#include "vault_contract.hpp"

namespace parlivo::service {
namespace {

// Checks how the session token and its origin are saved, encoded, loaded and cleared, and which
// error text each failure gives. The tests fill a fresh vault through the save functions, read it
// back through load_text or load_session, and count the entries left. Bytes that those functions
// would not write are planted with put_raw under the entry's target name, and FailingVault
// replaces the vault where the store itself must fail.
std::string repeat(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

const std::string k_not_found =
    "尚未登录或登录凭据不可用: No matching entry found in secure storage";
const std::string k_bad_data = "尚未登录或登录凭据不可用: Data is not UTF-8 encoded";
// The 2560 agrees with the largest token accepted below: 1280 UTF-16 code units at two bytes each.
const std::string k_too_long =
    "保存系统登录凭据失败: Attribute 'password encoded as UTF-16' is longer than platform limit "
    "of 2560 chars";

// Folds both outcomes into one string, so a test needs a single comparison. The prefix keeps a
// failure apart from a token: an empty token gives "", a missing one gives "error: " and the text.
std::string load_text(Vault& vault) {
    auto token = load_session_token(vault);
    return token ? std::string(token->view()) : "error: " + token.error();
}

TEST(SessionEntry, FixedNames) {
    auto entry = session_entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->service, "Parlivo");
    EXPECT_EQ(entry->user, "saas-session");
    // The target is the user, a dot and the service. Tests that call put_raw spell this string
    // out, so a change to the format has to reach them too.
    EXPECT_EQ(entry->target, "saas-session.Parlivo");
    EXPECT_LE(entry->comment.size(), 256u);
}

TEST(MemoryVault, KeepsTheVaultContract) {
    MemoryVault vault;
    expect_vault_contract(vault);
}

TEST(SessionToken, NothingStored) {
    MemoryVault vault;
    EXPECT_EQ(load_text(vault), "error: " + k_not_found);
    EXPECT_TRUE(clear_session_token(vault));
}

TEST(SessionToken, SaveReplacesAndClearRemoves) {
    MemoryVault vault;
    ASSERT_TRUE(save_session_token(vault, "first"));
    ASSERT_TRUE(save_session_token(vault, "second"));
    EXPECT_EQ(vault.size(), 1u);
    EXPECT_EQ(load_text(vault), "second");
    ASSERT_TRUE(clear_session_token(vault));
    EXPECT_EQ(vault.size(), 0u);
    EXPECT_EQ(load_text(vault), "error: " + k_not_found);
    EXPECT_TRUE(clear_session_token(vault));
}

// The limit counts code units, neither bytes nor characters. 640 emoji are 640 characters but 1280
// units and just fit; 1280 Chinese characters take 3840 UTF-8 bytes and fit too, being one unit
// each. An empty token is accepted and loads as empty text, not as a missing entry.
TEST(SessionToken, LengthLimitInUtf16CodeUnits) {
    struct Case {
        std::string token;
        bool fits;
    };
    const Case cases[] = {
        {repeat("a", 1280), true},
        {repeat("a", 1281), false},
        {repeat("\xF0\x9F\x98\x80", 640), true},  // two code units each
        {repeat("\xF0\x9F\x98\x80", 640) + "a", false},
        {repeat("\xE5\xAF\x86", 1280), true},  // three UTF-8 bytes, one code unit
        {repeat("\xE5\xAF\x86", 1281), false},
        {"", true},
    };
    for (const auto& c : cases) {
        MemoryVault vault;
        // Lets the refused cases show that the old token still loads after the new one was turned
        // down.
        ASSERT_TRUE(save_session_token(vault, "previous"));
        auto saved = save_session_token(vault, c.token);
        if (c.fits) {
            EXPECT_TRUE(saved) << c.token.size();
            EXPECT_EQ(load_text(vault), c.token);
        } else {
            EXPECT_EQ(saved, std::unexpected(k_too_long)) << c.token.size();
            EXPECT_EQ(load_text(vault), "previous");
        }
    }
}

TEST(SessionToken, StoredAsUtf16LittleEndianWithSurrogatePairs) {
    MemoryVault vault;
    ASSERT_TRUE(save_session_token(vault, "a\xC3\xA9\xF0\x9F\x98\x80"));
    auto data = vault.read(*session_entry());
    ASSERT_TRUE(data);
    // In hex, U+00E9 is one unit, E9 00. U+1F600 is above FFFF: less 10000 it leaves F600, whose
    // top ten bits 3D make D83D and low ten bits 200 make DE00, each then written low byte first.
    const SecretBytes expected = {'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(*data, expected);
    EXPECT_EQ(load_text(vault), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(SessionToken, DataThatIsNotUtf16IsRefused) {
    const SecretBytes cases[] = {
        {'a', 0, 'b'},         // odd length
        {0x3D, 0xD8},          // high surrogate alone
        {0x00, 0xDE, 'a', 0},  // low surrogate first
        {0x3D, 0xD8, 'a', 0},  // high surrogate not followed by a low one
    };
    for (const auto& data : cases) {
        MemoryVault vault;
        vault.put_raw("saas-session.Parlivo", data);
        EXPECT_EQ(load_text(vault), "error: " + k_bad_data);
    }
}

// A store that fails every call the way a platform store can.
class FailingVault final : public Vault {
  public:
    explicit FailingVault(VaultError error) : m_error(std::move(error)) {}
    std::expected<SecretBytes, VaultError> read(const SessionEntry&) override {
        return std::unexpected(m_error);
    }
    std::expected<void, VaultError> write(const SessionEntry&, const SecretBytes&) override {
        return std::unexpected(m_error);
    }
    std::expected<void, VaultError> remove(const SessionEntry&) override {
        return std::unexpected(m_error);
    }

  private:
    VaultError m_error;
};

// Each message has three parts: a prefix for the operation, a phrase for the error kind and the
// store's own detail. Clearing is tried with both kinds, which shows the prefix staying the same.
TEST(SessionToken, StoreFailuresKeepTheirPrefixes) {
    FailingVault locked(
        {.kind = VaultError::Kind::NoAccess, .detail = "Windows ERROR_NO_SUCH_LOGON_SESSION"});
    FailingVault broken({.kind = VaultError::Kind::Failure, .detail = "Windows error code 5"});
    EXPECT_EQ(load_text(locked),
              "error: 尚未登录或登录凭据不可用: Couldn't access platform secure storage: Windows "
              "ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(save_session_token(broken, "t"),
              std::unexpected(std::string(
                  "保存系统登录凭据失败: Platform secure storage failure: Windows error code 5")));
    EXPECT_EQ(clear_session_token(locked),
              std::unexpected(std::string("清除登录凭据失败: Couldn't access platform secure "
                                          "storage: Windows ERROR_NO_SUCH_LOGON_SESSION")));
    EXPECT_EQ(clear_session_token(broken),
              std::unexpected(std::string(
                  "清除登录凭据失败: Platform secure storage failure: Windows error code 5")));
}

TEST(Secret, WipeZeroesAndEmpties) {
    Secret secret("a token that does not fit the inline buffer");
    const char* data = secret.view().data();
    // Taken before the wipe; afterwards the secret is empty and a loop up to its size would check
    // nothing.
    const std::size_t size = secret.size();
    secret.wipe();
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < size; ++i) {
        EXPECT_EQ(data[i], '\0');  // still owned by the string: capacity is kept
    }
}

TEST(SessionOrigin, ATokenIsReadOnlyWithTheOriginThatIssuedIt) {
    struct Case {
        std::string name;
        std::function<void(MemoryVault&)> store;
        std::string expected;  // "token @ origin", or the error
        std::size_t entries_left;
    };
    const std::vector<Case> cases = {
        {"token and origin",
         [](MemoryVault& v) { ASSERT_TRUE(save_session(v, "t", "https://a.test:443")); },
         "t @ https://a.test:443", 2},
        {"a token stored without an origin is cleared",
         [](MemoryVault& v) { ASSERT_TRUE(save_session_token(v, "t")); }, k_not_found, 0},
        {"an origin that is not text counts as none",
         [](MemoryVault& v) {
             ASSERT_TRUE(save_session_token(v, "t"));
             // A single byte is no whole UTF-16 unit, so the origin cannot be read. The load then
             // drops the token and this entry together, leaving 0.
             v.put_raw("saas-session-origin.Parlivo", {'h'});
         },
         k_not_found, 0},
        {"an origin without a token is nothing stored",
         [](MemoryVault& v) {
             ASSERT_TRUE(save_session(v, "t", "https://a.test:443"));
             // Removes the token's entry alone; the origin has an entry of its own, which the load
             // leaves in place, hence 1 left.
             ASSERT_TRUE(v.remove(session_entry().value()));
         },
         k_not_found, 1},
        {"a new sign-in replaces both",
         [](MemoryVault& v) {
             ASSERT_TRUE(save_session(v, "old", "https://a.test:443"));
             ASSERT_TRUE(save_session(v, "new", "http://127.0.0.1:8787"));
         },
         "new @ http://127.0.0.1:8787", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVault vault;
        c.store(vault);
        // Must come before the count: loading can itself remove entries, as it does for a token
        // without a usable origin.
        const auto session = load_session(vault);
        EXPECT_EQ(session ? std::string(session->token.view()) + " @ " + session->origin
                          : session.error(),
                  c.expected);
        EXPECT_EQ(vault.size(), c.entries_left);
        ASSERT_TRUE(clear_session_token(vault));
        EXPECT_EQ(vault.size(), 0u);
    }
}

TEST(SessionOrigin, OnlyHttpsOrLoopbackMayCarryTheToken) {
    const std::pair<std::string, bool> cases[] = {
        {"https://a.test/", true},
        {"http://127.0.0.1:8787/", true},
        {"http://127.9.0.1/", true},
        {"http://localhost/", true},
        {"http://[::1]:1/", true},
        {"http://a.test/", false},
        {"http://127.0.0.1.a.test/", false},
        {"http://10.0.0.1/", false},
        {"http://[::2]/", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(may_carry_token(parse_url(url).value()), allowed) << url;
    }
    // Scheme and host are lowered, path and query dropped, and the default port written out, so
    // two spellings of one origin give equal text.
    EXPECT_EQ(origin_of(parse_url("HTTPS://A.test/x?y").value()), "https://a.test:443");
    EXPECT_EQ(origin_of(parse_url("http://127.0.0.1:8787/").value()), "http://127.0.0.1:8787");
}

}  // namespace
}  // namespace parlivo::service
