#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "service/secret.hpp"
#include "service/url.hpp"

namespace parlivo::service {

inline constexpr std::string_view k_service_name = "Parlivo";
inline constexpr std::string_view k_user_name = "saas-session";
// The entry next to the token that holds the origin of the service that issued it.
inline constexpr std::string_view k_origin_user_name = "saas-session-origin";
// 1280 UTF-16 code units.
inline constexpr std::size_t k_max_credential_bytes = 2560;

inline constexpr std::string_view k_store_unavailable = "无法访问系统凭据管理器: ";
inline constexpr std::string_view k_not_signed_in = "尚未登录或登录凭据不可用: ";
inline constexpr std::string_view k_save_failed = "保存系统登录凭据失败: ";
inline constexpr std::string_view k_clear_failed = "清除登录凭据失败: ";
inline constexpr std::string_view k_not_found_description =
    "No matching entry found in secure storage";
inline constexpr std::string_view k_bad_data_description = "Data is not UTF-8 encoded";

// Where the session token lives: fixed service and user names.
struct SessionEntry {
    std::string service;
    std::string user;
    std::string target;  // user + "." + service
    std::string comment;
};

// Opens the entry, checking the credential store's length limits.
std::expected<SessionEntry, std::string> session_entry();
std::expected<SessionEntry, std::string> origin_entry();

// Why a vault operation failed. The description texts are shared by every backend.
struct VaultError {
    enum class Kind {
        NotFound,  // nothing stored
        NoAccess,  // the store cannot be reached (no session, no service, locked)
        Failure,   // any other failure of the store
        BadData,   // stored data that is not text
    };
    Kind kind = Kind::Failure;
    std::string detail;
};

std::string describe(const VaultError& error);

// The credential store below the token rules. The stored data is the token as UTF-16
// little-endian code units, without terminator.
class Vault {
  public:
    virtual ~Vault() = default;
    virtual std::expected<SecretBytes, VaultError> read(const SessionEntry& entry) = 0;
    // Replaces whatever is stored under the entry.
    virtual std::expected<void, VaultError> write(const SessionEntry& entry,
                                                  const SecretBytes& data) = 0;
    virtual std::expected<void, VaultError> remove(const SessionEntry& entry) = 0;
};

// The operating system's store: Credential Manager on Windows, the Secret Service on Linux.
std::unique_ptr<Vault> make_system_vault();

// An in-process store for tests.
class MemoryVault final : public Vault {
  public:
    std::expected<SecretBytes, VaultError> read(const SessionEntry& entry) override;
    std::expected<void, VaultError> write(const SessionEntry& entry,
                                          const SecretBytes& data) override;
    std::expected<void, VaultError> remove(const SessionEntry& entry) override;

    // Stores raw data under a target name, as another program could.
    void put_raw(const std::string& target, SecretBytes data);
    std::size_t size() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, SecretBytes> m_items;
};

std::expected<Secret, std::string> load_session_token(Vault& vault);
std::expected<void, std::string> save_session_token(Vault& vault, std::string_view token);
// Clears the token and its origin.
std::expected<void, std::string> clear_session_token(Vault& vault);

// "scheme://host:port", the port always written: what a token is bound to.
std::string origin_of(const Url& url);
// Whether a URL may carry the token at all: https, or http to a loopback address.
bool may_carry_token(const Url& url);

struct StoredSession {
    Secret token;
    std::string origin;
};

// The token with the origin that issued it. A token stored without an origin is cleared and
// reads as nothing stored: the user signs in once more.
std::expected<StoredSession, std::string> load_session(Vault& vault);
// Stores the token bound to `origin`. The old origin goes first, so that no moment pairs the new
// token with the old origin.
std::expected<void, std::string> save_session(Vault& vault, std::string_view token,
                                              std::string_view origin);

}  // namespace parlivo::service
