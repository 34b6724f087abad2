#pragma once

// What every vault backend must do, checked against the real store.

#include <gtest/gtest.h>

#include "service/credentials.hpp"

namespace parlivo::service {

inline void expect_vault_contract(Vault& vault) {
    const auto entry = session_entry();
    ASSERT_TRUE(entry);
    (void)vault.remove(*entry);

    auto missing = vault.read(*entry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, VaultError::Kind::NotFound);
    EXPECT_EQ(describe(missing.error()), "No matching entry found in secure storage");

    const SecretBytes first = {'o', 0, 'n', 0, 'e', 0};
    const SecretBytes second = {0x3D, 0xD8, 0x00, 0xDE, 't', 0, 0xE9, 0};
    ASSERT_TRUE(vault.write(*entry, first));
    EXPECT_EQ(vault.read(*entry), first);
    ASSERT_TRUE(vault.write(*entry, second));
    EXPECT_EQ(vault.read(*entry), second);

    ASSERT_TRUE(vault.remove(*entry));
    auto removed = vault.remove(*entry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, VaultError::Kind::NotFound);
    EXPECT_FALSE(vault.read(*entry));
}

}  // namespace parlivo::service
