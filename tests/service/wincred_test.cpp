// The Credential Manager vault, run under Wine in the cross build.

#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <wincred.h>

#include <string>

#include "service/credentials.hpp"
#include "vault_contract.hpp"

namespace parlivo::service {
namespace {

const wchar_t* const k_target = L"saas-session.Parlivo";

TEST(CredentialManagerVault, KeepsTheVaultContract) {
    auto vault = make_system_vault();
    expect_vault_contract(*vault);
}

TEST(CredentialManagerVault, WritesTheDocumentedFields) {
    auto vault = make_system_vault();
    const std::string token = "tok-\xC3\xA9-\xF0\x9F\x98\x80";
    ASSERT_TRUE(save_session_token(*vault, token));

    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(k_target, CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(std::wstring(credential->TargetName), k_target);
    EXPECT_EQ(std::wstring(credential->UserName), L"saas-session");
    EXPECT_EQ(credential->AttributeCount, 0u);
    ASSERT_NE(credential->Comment, nullptr);
    EXPECT_LE(std::wstring(credential->Comment).size(), 256u);
    const std::wstring stored(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                              credential->CredentialBlobSize / 2);
    EXPECT_EQ(stored, L"tok-\u00e9-\U0001F600");
    EXPECT_EQ(credential->CredentialBlobSize, 2u * 8u);
    CredFree(credential);

    auto loaded = load_session_token(*vault);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->view(), token);
}

TEST(CredentialManagerVault, OddLengthDataFromAnotherProgramIsRefused) {
    std::wstring target = k_target;
    std::wstring user = L"someone-else";
    BYTE data[] = {'a', 0, 'b'};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = sizeof(data);
    credential.CredentialBlob = data;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    ASSERT_TRUE(CredWriteW(&credential, 0));

    auto vault = make_system_vault();
    EXPECT_EQ(load_session_token(*vault).error(),
              "尚未登录或登录凭据不可用: Data is not UTF-8 encoded");
    EXPECT_TRUE(clear_session_token(*vault));
}

TEST(CredentialManagerVault, ClearLeavesNoCredential) {
    auto vault = make_system_vault();
    ASSERT_TRUE(save_session_token(*vault, "t"));
    ASSERT_TRUE(clear_session_token(*vault));
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    if (CredEnumerateW(nullptr, 0, &count, &list)) {
        for (DWORD i = 0; i < count; ++i) {
            EXPECT_FALSE(list[i]->Type == CRED_TYPE_GENERIC &&
                         std::wstring(list[i]->TargetName) == k_target);
        }
        CredFree(list);
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    }
    EXPECT_EQ(load_session_token(*vault).error(),
              "尚未登录或登录凭据不可用: No matching entry found in secure storage");
    EXPECT_TRUE(clear_session_token(*vault));
}

}  // namespace
}  // namespace parlivo::service
