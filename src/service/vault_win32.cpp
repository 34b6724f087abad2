/*
 * Keeps session secrets in the Windows Credential Manager as generic credentials, found by target
 * name alone. Each operation converts the entry's strings to wide text, makes one Cred call and
 * turns a failure's GetLastError code into a VaultError. The secret goes in and comes out byte for
 * byte, with no text conversion.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <string>

#include "platform/win32/text.hpp"
#include "service/credentials.hpp"

namespace parlivo::service {

namespace {

// Codes without a case of their own become Failure with the number in the detail, so 5 gives
// "Windows error code 5".
VaultError vault_error(DWORD code) {
    switch (code) {
        case ERROR_NOT_FOUND:
            return {.kind = VaultError::Kind::NotFound, .detail = {}};
        // The logon session has no credential set at all, so this is about access to the store and
        // not about one entry.
        case ERROR_NO_SUCH_LOGON_SESSION:
            return {.kind = VaultError::Kind::NoAccess,
                    .detail = "Windows ERROR_NO_SUCH_LOGON_SESSION"};
        case ERROR_BAD_USERNAME:
            return {.kind = VaultError::Kind::Failure, .detail = "Windows ERROR_BAD_USERNAME"};
        case ERROR_INVALID_FLAGS:
            return {.kind = VaultError::Kind::Failure, .detail = "Windows ERROR_INVALID_FLAGS"};
        case ERROR_INVALID_PARAMETER:
            return {.kind = VaultError::Kind::Failure, .detail = "Windows ERROR_INVALID_PARAMETER"};
        default:
            return {.kind = VaultError::Kind::Failure,
                    .detail = "Windows error code " + std::to_string(code)};
    }
}

class CredentialManagerVault final : public Vault {
  public:
    std::expected<SecretBytes, VaultError> read(const SessionEntry& entry) override {
        const std::wstring target = platform::to_wide(entry.target);
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            return std::unexpected(vault_error(GetLastError()));
        }
        const auto* blob = credential->CredentialBlob;
        const DWORD size = credential->CredentialBlobSize;
        // Copied first, because the blob belongs to the allocation that is wiped and freed below.
        SecretBytes data(blob, blob + size);
        // The system's copy is ours to wipe before it goes back.
        secure_zero(credential->CredentialBlob, size);
        CredFree(credential);
        return data;
    }

    std::expected<void, VaultError> write(const SessionEntry& entry,
                                          const SecretBytes& data) override {
        // These strings are non-const because CREDENTIALW takes mutable pointers, and they must
        // outlive the CredWriteW call, as the structure only points into them.
        std::wstring target = platform::to_wide(entry.target);
        std::wstring comment = platform::to_wide(entry.comment);
        std::wstring user = platform::to_wide(entry.user);
        std::wstring alias;
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.LastWritten = FILETIME{};
        credential.CredentialBlobSize = static_cast<DWORD>(data.size());
        credential.CredentialBlob = const_cast<LPBYTE>(data.data());
        // The credential outlasts the logon session and can roam with the user's profile to other
        // computers.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = alias.data();
        credential.UserName = user.data();
        // With flags 0, an existing generic credential of the same target is replaced, user name
        // and comment included.
        if (!CredWriteW(&credential, 0)) {
            return std::unexpected(vault_error(GetLastError()));
        }
        return {};
    }

    std::expected<void, VaultError> remove(const SessionEntry& entry) override {
        const std::wstring target = platform::to_wide(entry.target);
        // Removing an absent entry is reported as NotFound, not as success.
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            return std::unexpected(vault_error(GetLastError()));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Vault> make_system_vault() {
    return std::make_unique<CredentialManagerVault>();
}

}  // namespace parlivo::service
