#include <libsecret/secret.h>

#include <mutex>

#include "base/utf16.hpp"
#include "platform/gtk/gobject.hpp"
#include "service/credentials.hpp"

namespace parlivo::service {

namespace {

const SecretSchema* session_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.parlivo.desktop.Session";
        // Addressed by the two attributes alone, as another program would store it.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A store that cannot be reached (no session bus, no secret service, a locked collection or a
// dismissed unlock prompt) is told apart from every other failure.
VaultError vault_error(const GError* error) {
    if (error == nullptr) {
        return {.kind = VaultError::Kind::Failure, .detail = "unknown error"};
    }
    const bool no_access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           error->domain == G_SPAWN_ERROR ||
                           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    return {.kind = no_access ? VaultError::Kind::NoAccess : VaultError::Kind::Failure,
            .detail = error->message != nullptr ? error->message : ""};
}

// One change to the keyring at a time. Two stores of the same entry at once (two sign-ins
// finishing together on the request threads), or a store and a removal, race inside the Secret
// Service: one replaces or deletes the item the other is still filling in, which then fails with
// "No such interface org.freedesktop.Secret.Item". Reads need no turn.
std::mutex g_keyring;

class SecretServiceVault final : public Vault {
  public:
    std::expected<SecretBytes, VaultError> read(const SessionEntry& entry) override {
        GError* raw_failure = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(
            session_schema(), nullptr, &raw_failure, "service", entry.service.c_str(), "username",
            entry.user.c_str(), nullptr);
        const platform::GErrorPtr failure(raw_failure);
        if (failure) {
            return std::unexpected(vault_error(failure.get()));
        }
        if (value == nullptr) {
            return std::unexpected(VaultError{.kind = VaultError::Kind::NotFound, .detail = {}});
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretBytes data;
        data.reserve(length * 2);
        const bool text =
            for_each_utf16_unit(std::string_view(bytes, length), [&](std::uint16_t unit) {
                data.push_back(static_cast<unsigned char>(unit & 0xFF));
                data.push_back(static_cast<unsigned char>(unit >> 8));
            });
        // libsecret keeps secret values in its own zeroing memory.
        secret_value_unref(value);
        if (!text) {
            return std::unexpected(VaultError{.kind = VaultError::Kind::BadData, .detail = {}});
        }
        return data;
    }

    std::expected<void, VaultError> write(const SessionEntry& entry,
                                          const SecretBytes& data) override {
        // The Secret Service keeps passwords as UTF-8 text.
        SecretBuffer text;
        text.reserve(data.size() / 2 * 3 + 1);
        const bool decoded =
            data.size() % 2 == 0 &&
            utf16_to_utf8(
                data.size() / 2,
                [&](std::size_t i) {
                    return static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
                },
                text);
        if (!decoded) {
            return std::unexpected(VaultError{.kind = VaultError::Kind::BadData, .detail = {}});
        }
        const std::scoped_lock one_at_a_time(g_keyring);
        GError* raw_failure = nullptr;
        const std::string label = entry.target;
        const gboolean stored = secret_password_store_sync(
            session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
            &raw_failure, "service", entry.service.c_str(), "username", entry.user.c_str(),
            nullptr);
        const platform::GErrorPtr failure(raw_failure);
        if (!stored) {
            return std::unexpected(vault_error(failure.get()));
        }
        return {};
    }

    std::expected<void, VaultError> remove(const SessionEntry& entry) override {
        const std::scoped_lock one_at_a_time(g_keyring);
        GError* raw_failure = nullptr;
        const gboolean removed = secret_password_clear_sync(
            session_schema(), nullptr, &raw_failure, "service", entry.service.c_str(), "username",
            entry.user.c_str(), nullptr);
        const platform::GErrorPtr failure(raw_failure);
        if (failure) {
            return std::unexpected(vault_error(failure.get()));
        }
        if (!removed) {
            return std::unexpected(VaultError{.kind = VaultError::Kind::NotFound, .detail = {}});
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Vault> make_system_vault() {
    return std::make_unique<SecretServiceVault>();
}

}  // namespace parlivo::service
