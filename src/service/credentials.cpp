#include "service/credentials.hpp"

#include "base/utf16.hpp"

namespace parlivo::service {

namespace {

constexpr std::size_t k_max_user_name_bytes = 513;
constexpr std::size_t k_max_target_bytes = 32767;
constexpr std::size_t k_max_comment_bytes = 256;

std::string too_long(std::string_view attribute, std::size_t limit) {
    return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
           std::to_string(limit) + " chars";
}

}  // namespace

void secure_zero(void* data, std::size_t size) {
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

std::expected<SessionEntry, std::string> session_entry() {
    SessionEntry entry{.service = std::string(k_service_name),
                       .user = std::string(k_user_name),
                       .target = std::string(k_user_name) + "." + std::string(k_service_name),
                       .comment = "Parlivo desktop session store v1"};
    std::string problem;
    if (entry.user.size() > k_max_user_name_bytes) {
        problem = too_long("user", k_max_user_name_bytes);
    } else if (entry.target.empty()) {
        problem = "Attribute 'target' is empty";
    } else if (entry.target.size() > k_max_target_bytes) {
        problem = too_long("target", k_max_target_bytes);
    } else if (entry.comment.size() > k_max_comment_bytes) {
        problem = too_long("comment", k_max_comment_bytes);
    }
    if (!problem.empty()) {
        return std::unexpected(std::string(k_store_unavailable) + problem);
    }
    return entry;
}

std::string describe(const VaultError& error) {
    switch (error.kind) {
        case VaultError::Kind::NotFound:
            return std::string(k_not_found_description);
        case VaultError::Kind::NoAccess:
            return "Couldn't access platform secure storage: " + error.detail;
        case VaultError::Kind::BadData:
            return std::string(k_bad_data_description);
        case VaultError::Kind::Failure:
            break;
    }
    return "Platform secure storage failure: " + error.detail;
}

std::expected<SecretBytes, VaultError> MemoryVault::read(const SessionEntry& entry) {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(entry.target);
    if (it == m_items.end()) {
        return std::unexpected(VaultError{.kind = VaultError::Kind::NotFound, .detail = {}});
    }
    return it->second;
}

std::expected<void, VaultError> MemoryVault::write(const SessionEntry& entry,
                                                   const SecretBytes& data) {
    std::lock_guard lock(m_mutex);
    m_items[entry.target] = data;
    return {};
}

std::expected<void, VaultError> MemoryVault::remove(const SessionEntry& entry) {
    std::lock_guard lock(m_mutex);
    if (m_items.erase(entry.target) == 0) {
        return std::unexpected(VaultError{.kind = VaultError::Kind::NotFound, .detail = {}});
    }
    return {};
}

void MemoryVault::put_raw(const std::string& target, SecretBytes data) {
    std::lock_guard lock(m_mutex);
    m_items[target] = std::move(data);
}

std::size_t MemoryVault::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::expected<Secret, std::string> load_session_token(Vault& vault) {
    auto entry = session_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto data = vault.read(*entry);
    if (!data) {
        return std::unexpected(std::string(k_not_signed_in) + describe(data.error()));
    }
    Secret token;
    const SecretBytes& bytes = *data;
    const bool decoded =
        bytes.size() % 2 == 0 &&
        (token.buffer().reserve(bytes.size() / 2 * 3),
         utf16_to_utf8(
             bytes.size() / 2,
             [&](std::size_t i) {
                 return static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
             },
             token.buffer()));
    if (!decoded) {
        return std::unexpected(std::string(k_not_signed_in) + std::string(k_bad_data_description));
    }
    return token;
}

std::expected<void, std::string> save_session_token(Vault& vault, std::string_view token) {
    auto entry = session_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    SecretBytes data;
    data.reserve(token.size() * 2);
    const bool encoded = for_each_utf16_unit(token, [&](std::uint16_t unit) {
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    });
    if (!encoded) {
        return std::unexpected(std::string(k_save_failed) + std::string(k_bad_data_description));
    }
    if (data.size() > k_max_credential_bytes) {
        return std::unexpected(std::string(k_save_failed) +
                               too_long("password encoded as UTF-16", k_max_credential_bytes));
    }
    auto written = vault.write(*entry, data);
    if (!written) {
        return std::unexpected(std::string(k_save_failed) + describe(written.error()));
    }
    return {};
}

std::expected<void, std::string> clear_session_token(Vault& vault) {
    auto entry = session_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto removed = vault.remove(*entry);
    if (!removed && removed.error().kind != VaultError::Kind::NotFound) {
        return std::unexpected(std::string(k_clear_failed) + describe(removed.error()));
    }
    return {};
}

}  // namespace parlivo::service
