/*
 * Keeps the session token and the origin that issued it as two entries of a Vault, and decides
 * which URLs may carry the token. Saving removes the old origin, writes the token, then writes the
 * new origin; loading reads the token first and accepts it only together with an origin. Text
 * crosses the Vault interface as UTF-16 little-endian bytes. Vault errors pass through describe
 * and reach callers as strings that start with what was being attempted. MemoryVault offers the
 * same interface over a map guarded by a mutex and keyed by target.
 */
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
    // Writes through volatile have to be performed, so the compiler cannot drop them for memory
    // that is not read again.
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

namespace {

std::expected<SessionEntry, std::string> checked_entry(std::string_view user, std::string comment) {
    // The target is what tells the entries apart: "saas-session.Parlivo" for the token and
    // "saas-session-origin.Parlivo" for its origin.
    SessionEntry entry{.service = std::string(k_service_name),
                       .user = std::string(user),
                       .target = std::string(user) + "." + std::string(k_service_name),
                       .comment = std::move(comment)};
    std::string problem;
    // Lengths are counted in bytes and the limit itself passes: a user of 513 bytes is accepted,
    // one of 514 is not. The first failed check supplies the message.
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

// The UTF-16 little-endian code units of a text, as the vaults store it.
std::optional<SecretBytes> encode_utf16(std::string_view text) {
    SecretBytes data;
    // A UTF-8 byte yields at most one two-byte unit, so the buffer need not be reallocated and the
    // secret copied while it fills.
    data.reserve(text.size() * 2);
    const bool encoded = for_each_utf16_unit(text, [&](std::uint16_t unit) {
        // Low byte first: U+20AC is stored as AC 20.
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    });
    if (!encoded) {
        return std::nullopt;
    }
    return data;
}

bool decode_utf16(const SecretBytes& bytes, SecretBuffer& out) {
    // An odd byte count cannot be whole units and is refused before anything is read. Three bytes
    // per unit is enough for any text, since a surrogate pair takes four bytes for two units, so
    // the output need not grow while the secret is written.
    return bytes.size() % 2 == 0 &&
           (out.reserve(bytes.size() / 2 * 3),
            utf16_to_utf8(
                bytes.size() / 2,
                [&](std::size_t i) {
                    return static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
                },
                out));
}

bool is_loopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    // Hosts come serialised: a dotted IPv4 address is four decimal numbers.
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

std::expected<SessionEntry, std::string> session_entry() {
    return checked_entry(k_user_name, "Parlivo desktop session store v1");
}

std::expected<SessionEntry, std::string> origin_entry() {
    return checked_entry(k_origin_user_name, "Parlivo desktop session origin v1");
}

std::string describe(const VaultError& error) {
    switch (error.kind) {
        case VaultError::Kind::NotFound:
            return std::string(k_not_found_description);
        case VaultError::Kind::NoAccess:
            return "Couldn't access platform secure storage: " + error.detail;
        case VaultError::Kind::BadData:
            return std::string(k_bad_data_description);
        // Leaves the switch for the general text below, which also serves a value outside the
        // enumerators.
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
    // Returns a copy made under the lock, so the caller's bytes do not depend on later changes to
    // the map.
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
    // Removing an absent entry is reported as NotFound; remove_entry decides that this is no
    // failure.
    if (m_items.erase(entry.target) == 0) {
        return std::unexpected(VaultError{.kind = VaultError::Kind::NotFound, .detail = {}});
    }
    return {};
}

// Bypasses encode_utf16, so it can store data that decode_utf16 rejects, such as an odd number of
// bytes.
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
        // Every read failure, NotFound included, is worded as not being signed in, with the cause
        // after it.
        return std::unexpected(std::string(k_not_signed_in) + describe(data.error()));
    }
    // Decoding goes straight into the Secret's own buffer, so no intermediate string holds the
    // token.
    Secret token;
    if (!decode_utf16(*data, token.buffer())) {
        return std::unexpected(std::string(k_not_signed_in) + std::string(k_bad_data_description));
    }
    return token;
}

std::expected<void, std::string> save_session_token(Vault& vault, std::string_view token) {
    auto entry = session_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto encoded = encode_utf16(token);
    if (!encoded) {
        return std::unexpected(std::string(k_save_failed) + std::string(k_bad_data_description));
    }
    const SecretBytes& data = *encoded;
    // The limit applies to the encoded form: 1280 ASCII characters make exactly 2560 bytes and
    // pass, 1281 make 2562 and are refused before the vault is written.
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

namespace {

std::expected<void, std::string> remove_entry(Vault& vault, const SessionEntry& entry) {
    auto removed = vault.remove(entry);
    // An entry that is already gone counts as removed, so signing out twice succeeds and
    // save_session can start with nothing stored.
    if (!removed && removed.error().kind != VaultError::Kind::NotFound) {
        return std::unexpected(std::string(k_clear_failed) + describe(removed.error()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> clear_session_token(Vault& vault) {
    auto entry = session_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // The token goes first. If that fails, the origin stays and the stored pair is still complete;
    // if the origin fails afterwards, what remains is an origin without a token, which
    // load_session does not accept.
    if (auto removed = remove_entry(vault, *entry); !removed) {
        return removed;
    }
    auto origin = origin_entry();
    if (!origin) {
        return std::unexpected(origin.error());
    }
    return remove_entry(vault, *origin);
}

std::string origin_of(const Url& url) {
    return url.scheme + "://" + url.host.value_or("") + ":" +
           std::to_string(url.port_or_default().value_or(0));
}

bool may_carry_token(const Url& url) {
    return url.scheme == "https" || (url.scheme == "http" && url.host && is_loopback(*url.host));
}

std::expected<StoredSession, std::string> load_session(Vault& vault) {
    auto token = load_session_token(vault);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto entry = origin_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto data = vault.read(*entry);
    StoredSession session{.token = std::move(*token), .origin = {}};
    SecretBuffer origin;
    // An origin that is empty or cannot be decoded is treated like a missing one and falls through
    // to the clearing below.
    if (data && decode_utf16(*data, origin) && !origin.empty()) {
        session.origin.assign(origin.data(), origin.size());
        return session;
    }
    // A store that could not be read does not show that the origin is missing, so the error is
    // returned and both entries are kept.
    if (!data && data.error().kind != VaultError::Kind::NotFound) {
        return std::unexpected(std::string(k_not_signed_in) + describe(data.error()));
    }
    // A token without an origin cannot be sent anywhere safely.
    if (auto cleared = clear_session_token(vault); !cleared) {
        return std::unexpected(cleared.error());
    }
    return std::unexpected(std::string(k_not_signed_in) + std::string(k_not_found_description));
}

std::expected<void, std::string> save_session(Vault& vault, std::string_view token,
                                              std::string_view origin) {
    auto entry = origin_entry();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    if (auto removed = remove_entry(vault, *entry); !removed) {
        // remove_entry's message starts with k_clear_failed; that prefix is cut off so that the
        // user reads about a failed save instead.
        return std::unexpected(std::string(k_save_failed) +
                               removed.error().substr(k_clear_failed.size()));
    }
    // The old origin is gone by now, so after an early return from here on, any token still stored
    // has no origin and the next load_session clears it.
    if (auto saved = save_session_token(vault, token); !saved) {
        return saved;
    }
    auto encoded = encode_utf16(origin);
    if (!encoded) {
        return std::unexpected(std::string(k_save_failed) + std::string(k_bad_data_description));
    }
    if (auto written = vault.write(*entry, *encoded); !written) {
        // A token without its origin would be cleared at the next load anyway.
        (void)clear_session_token(vault);
        // Reports the failed write; the result of the clean-up is dropped because load_session
        // would try the clearing again.
        return std::unexpected(std::string(k_save_failed) + describe(written.error()));
    }
    return {};
}

}  // namespace parlivo::service
