// The WebView2 declarations and the runtime lookup, run under Wine.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/win32/webview2_api.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace {

using parlivo::shell::win32::ClientStateKey;
using parlivo::shell::win32::find_installed_runtime;
using parlivo::shell::win32::parse_runtime_version;
using parlivo::shell::win32::RuntimeKey;
using parlivo::shell::win32::RuntimeVersion;
using parlivo::shell::win32::usable_runtimes;

// The vtable slot a virtual member function is called through. GCC (Itanium C++ ABI, which
// mingw-w64 uses) stores 1 + the slot's byte offset in a pointer to a virtual member function.
template <class Member>
std::ptrdiff_t slot_of(Member member) {
    // A pointer to a virtual member holds two words here: the encoded slot and an adjustment to
    // the object pointer. On an ABI with another layout the assertion stops the build, because the
    // decoding below would read something else.
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t parts[2];
    std::memcpy(parts, &member, sizeof parts);
    // Only the first word matters. With 8-byte pointers, a method in slot 3 is stored as 1 + 3 * 8
    // = 25, and (25 - 1) / 8 gives 3 again. The member must be virtual: for an ordinary one the
    // word is a code address, and the result means nothing.
    return (parts[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// One row of the table: the slot the compiler gives our declaration, next to the slot written out
// by hand.
struct SlotCase {
    const char* method;
    std::ptrdiff_t declared;
    std::ptrdiff_t runtime;  // the runtime's slot, IUnknown's three first
};

// Every method the shell calls, with the slot the runtime has it in. A wrong slot calls another
// method on Windows, which crashes or silently does the wrong thing.
TEST(WebView2Declarations, EveryCalledMethodSitsInTheRuntimesSlot) {
    // The numbers are literals so that a changed declaration cannot change its own expectation. A
    // slot depends on all virtual methods declared before it, called or not, so adding, dropping
    // or reordering one shifts those behind it. A derived interface counts on from its base:
    // Controller's get_CoreWebView2 has slot 25, and Controller2's setter comes after it at 27.
    const std::vector<SlotCase> cases = {
        {"Environment::CreateCoreWebView2Controller",
         slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
        {"Environment::CreateWebResourceResponse",
         slot_of(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
        {"Controller::put_IsVisible", slot_of(&ICoreWebView2Controller::put_IsVisible), 4},
        {"Controller::put_Bounds", slot_of(&ICoreWebView2Controller::put_Bounds), 6},
        {"Controller::MoveFocus", slot_of(&ICoreWebView2Controller::MoveFocus), 12},
        {"Controller::NotifyParentWindowPositionChanged",
         slot_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
        {"Controller::Close", slot_of(&ICoreWebView2Controller::Close), 24},
        {"Controller::get_CoreWebView2", slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"Controller2::put_DefaultBackgroundColor",
         slot_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
        {"CoreWebView2::get_Settings", slot_of(&ICoreWebView2::get_Settings), 3},
        {"CoreWebView2::Navigate", slot_of(&ICoreWebView2::Navigate), 5},
        {"CoreWebView2::add_NavigationStarting", slot_of(&ICoreWebView2::add_NavigationStarting),
         7},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated",
         slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
        {"CoreWebView2::PostWebMessageAsJson", slot_of(&ICoreWebView2::PostWebMessageAsJson), 32},
        {"CoreWebView2::add_WebMessageReceived", slot_of(&ICoreWebView2::add_WebMessageReceived),
         34},
        {"CoreWebView2::add_NewWindowRequested", slot_of(&ICoreWebView2::add_NewWindowRequested),
         44},
        {"CoreWebView2::OpenDevToolsWindow", slot_of(&ICoreWebView2::OpenDevToolsWindow), 51},
        {"CoreWebView2::add_WebResourceRequested",
         slot_of(&ICoreWebView2::add_WebResourceRequested), 55},
        {"CoreWebView2::AddWebResourceRequestedFilter",
         slot_of(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
        {"Settings::put_IsStatusBarEnabled",
         slot_of(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
        {"Settings::put_AreDevToolsEnabled",
         slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
        {"Settings::put_AreDefaultContextMenusEnabled",
         slot_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
        {"Settings::put_AreHostObjectsAllowed",
         slot_of(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
        {"Settings::put_IsZoomControlEnabled",
         slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
        {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
         slot_of(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
        {"NavigationStartingEventArgs::get_Uri",
         slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationStartingEventArgs::get_IsUserInitiated",
         slot_of(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
        {"NavigationStartingEventArgs::put_Cancel",
         slot_of(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowRequestedEventArgs::get_Uri",
         slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
        {"NewWindowRequestedEventArgs::put_Handled",
         slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"NewWindowRequestedEventArgs::get_IsUserInitiated",
         slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated), 8},
        {"WebMessageReceivedEventArgs::get_Source",
         slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString",
         slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"WebResourceRequestedEventArgs::get_Request",
         slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
        {"WebResourceRequestedEventArgs::put_Response",
         slot_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
        {"WebResourceRequest::get_Uri", slot_of(&ICoreWebView2WebResourceRequest::get_Uri), 3},
        {"EnvironmentCompletedHandler::Invoke",
         slot_of(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
        {"WebResourceRequestedEventHandler::Invoke",
         slot_of(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so that one run names all the methods that have moved, which
        // shows where the shift begins.
        EXPECT_EQ(c.declared, c.runtime) << c.method;
    }
}

// A private key in the test prefix's registry stands for one of the documented locations.
class RuntimeLookup : public ::testing::Test {
  protected:
    // Everything below this key is deleted before and after each test, so it must stay a key that
    // nothing else uses.
    static constexpr const wchar_t* k_base = L"Software\\ParlivoTest\\WebView2Lookup";

    // Clearing first as well removes what an aborted run left behind. The result is ignored, since
    // the key is usually absent.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, k_base); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, k_base); }

    // Only names a location under the private key and creates nothing, so a test can also ask for
    // a key that does not exist.
    RuntimeKey key(const std::wstring& name) const {
        return {HKEY_CURRENT_USER, std::wstring(k_base) + L"\\" + name};
    }
    // Creates the key if needed and stores the version under "pv". It returns void because
    // ASSERT_EQ needs that; a failed assertion leaves only this helper, and the calling test runs
    // on with the failure recorded.
    void write_pv(const std::wstring& name, const std::wstring& pv) const {
        const auto k = key(name);
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(k.root, k.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv.c_str()),
                       static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
};

// An absent key, an empty version and the all-zero version must each give no result, and a real
// version must come back unchanged.
TEST_F(RuntimeLookup, OnlyAPresentNonZeroVersionCountsAsInstalled) {
    struct Case {
        const wchar_t* pv;  // nullptr: no key at all
        bool installed;
    };
    const std::vector<Case> cases = {
        {nullptr, false},
        {L"", false},
        {L"0.0.0.0", false},
        {L"120.0.2210.91", true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree, so a version written by the case before cannot
        // answer for this one, whatever the order of the table.
        RegDeleteTreeW(HKEY_CURRENT_USER, k_base);
        if (c.pv) {
            write_pv(L"machine", c.pv);
        }
        const std::vector<RuntimeKey> keys = {key(L"machine")};
        const auto found = find_installed_runtime(keys);
        EXPECT_EQ(found.has_value(), c.installed) << (c.pv ? "pv given" : "no key");
        // The second condition keeps a failed expectation above from turning into a read of an
        // empty optional.
        if (c.installed && found) {
            EXPECT_EQ(*found, std::wstring(c.pv));
        }
    }
}

// The list is asked in order, and neither a missing key nor a zero version ends the search: the
// first two keys yield nothing, so the third one's version is returned.
TEST_F(RuntimeLookup, LaterKeysAreAskedWhenEarlierOnesHaveNoVersion) {
    write_pv(L"machine", L"0.0.0.0");
    write_pv(L"user", L"121.0.2277.83");
    const std::vector<RuntimeKey> keys = {key(L"missing"), key(L"machine"), key(L"user")};
    EXPECT_EQ(find_installed_runtime(keys), std::optional<std::wstring>(L"121.0.2277.83"));
}

TEST(RuntimeLookupKeys, AreTheDocumentedOnes) {
    const auto keys = parlivo::shell::win32::documented_runtime_keys();
    // ASSERT, because the checks below index the list and must not run on a shorter one.
    ASSERT_EQ(keys.size(), 3u);
    // Starts with a backslash so that it can be appended to either prefix. The paths are compared
    // as plain strings, so the different casing of "SOFTWARE" and "Software" counts here, although
    // the registry itself ignores case.
    const std::wstring client =
        L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    EXPECT_EQ(keys[0].root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(keys[0].path, L"SOFTWARE\\WOW6432Node" + client);
    EXPECT_EQ(keys[2].root, HKEY_CURRENT_USER);
    EXPECT_EQ(keys[2].path, L"Software" + client);
}

TEST(RuntimeVersionText, OnlyFourDottedNumbersAreAVersion) {
    struct Case {
        const wchar_t* text;
        std::optional<RuntimeVersion> expected;
    };
    const std::vector<Case> cases = {
        {L"120.0.2210.91", RuntimeVersion{120, 0, 2210, 91}},
        {L"0.0.0.0", RuntimeVersion{0, 0, 0, 0}},
        {L"120.0.2210", std::nullopt},
        {L"120.0.2210.91.1", std::nullopt},
        {L"120..2210.91", std::nullopt},
        {L"120.0.2210.", std::nullopt},
        {L"120.0.2210.9a", std::nullopt},
        {L"EBWebView", std::nullopt},
        {L"", std::nullopt},
        {L"1234567890.0.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_runtime_version(c.text), c.expected)
            << testing::PrintToString(std::filesystem::path(c.text).string());
    }
}

// The path is composed from the folder's name alone; nothing creates this folder, so the function
// must not depend on its being there.
TEST(RuntimeClientLibrary, SitsInTheVersionFoldersProcessorFolder) {
    EXPECT_EQ(parlivo::shell::win32::client_library_path(L"C:\\Runtime\\120.0.2210.91"),
              std::filesystem::path(
                  L"C:\\Runtime\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
}

// All four entries share one path and differ in root and registry view. The view flag picks the
// 32-bit or 64-bit side, so the path carries no WOW6432Node part, unlike the first of the
// documented keys. The order is part of the check: per machine before per user, and the 32-bit
// view first in each.
TEST(RuntimeClientStateKeys, AreAskedPerMachineAndPerUserInBothViews) {
    const auto keys = parlivo::shell::win32::client_state_keys();
    const std::wstring path =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    ASSERT_EQ(keys.size(), 4u);
    const std::vector<std::pair<HKEY, REGSAM>> expected = {
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
        {HKEY_CURRENT_USER, KEY_WOW64_32KEY},
        {HKEY_CURRENT_USER, KEY_WOW64_64KEY},
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].root, expected[i].first) << i;
        EXPECT_EQ(keys[i].view, expected[i].second) << i;
        EXPECT_EQ(keys[i].path, path) << i;
    }
}

// Registrations in private keys of the test prefix, pointing at version folders in a temporary
// folder, some with a client library and some without.
class UsableRuntimes : public ::testing::Test {
  protected:
    static constexpr const wchar_t* k_base = L"Software\\ParlivoTest\\WebView2ClientState";

    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, k_base);
        // Only the name is set here. The folder comes into being when runtime() creates a version
        // folder inside it, and remove_all accepts a path that does not exist.
        m_root = std::filesystem::temp_directory_path() / L"parlivo-runtime-lookup";
        std::filesystem::remove_all(m_root);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, k_base);
        std::filesystem::remove_all(m_root);
    }

    // A version folder, with the client library when asked for.
    std::filesystem::path runtime(const std::wstring& version, bool with_library) const {
        const auto folder = m_root / version;
        const auto library = parlivo::shell::win32::client_library_path(folder);
        // The library's folder is made in both cases, so a runtime without a library differs from
        // a complete one by the missing file alone.
        std::filesystem::create_directories(library.parent_path());
        if (with_library) {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before a lookup sees it. Its content is plain text, which is enough for a check that
            // the file exists but cannot be loaded as a library.
            std::ofstream(library) << "stand-in";
        }
        return folder;
    }
    // Writes the folder as the "EBWebView" value of a new key and returns that key, ready to be
    // passed to usable_runtimes.
    ClientStateKey registration(const std::wstring& name, const std::wstring& folder) const {
        const ClientStateKey key{HKEY_CURRENT_USER, KEY_WOW64_64KEY,
                                 std::wstring(k_base) + L"\\" + name};
        HKEY handle = nullptr;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The view goes
        // into the access rights so that the value is written through the same view the returned
        // key names.
        EXPECT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_WRITE | key.view,
                                  nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        // An empty folder is stored as the terminating zero alone, 2 bytes, which gives a value
        // that is present but empty.
        RegSetValueExW(handle, L"EBWebView", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
        return key;
    }

    std::filesystem::path m_root;
};

// Seven keys must shrink to two runtimes. Version 131 would come first if the missing library were
// overlooked, and 86 has its library but is refused for its age. The accepted ones are registered
// oldest first, so the expected order can only come from sorting.
TEST_F(UsableRuntimes, NewestUsableFirstAndTheUnusableLeftOut) {
    const std::vector<ClientStateKey> keys = {
        {HKEY_CURRENT_USER, KEY_WOW64_64KEY, std::wstring(k_base) + L"\\missing"},
        registration(L"old", runtime(L"110.0.1587.41", true).wstring()),
        registration(L"no-library", runtime(L"131.0.2903.70", false).wstring()),
        registration(L"too-old", runtime(L"86.0.622.0", true).wstring()),
        registration(L"not-a-version", runtime(L"current", true).wstring()),
        // The updater may end the folder with a separator.
        registration(L"newest", runtime(L"130.0.2849.80", true).wstring() + L"\\"),
        // The same runtime seen through a second key counts once.
        registration(L"again", runtime(L"130.0.2849.80", true).wstring()),
    };
    const auto found = usable_runtimes(keys);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].version, (RuntimeVersion{130, 0, 2849, 80}));
    // Path comparison tells a folder with a trailing separator from one without, so this also
    // checks that the separator from the registration is gone.
    EXPECT_EQ(found[0].folder, m_root / L"130.0.2849.80");
    EXPECT_EQ(found[0].client_library,
              parlivo::shell::win32::client_library_path(m_root / L"130.0.2849.80"));
    EXPECT_EQ(found[1].version, (RuntimeVersion{110, 0, 1587, 41}));
}

// A key that is absent and one whose folder is empty both lead to an empty list rather than an
// error.
TEST_F(UsableRuntimes, NoRegistrationNoRuntime) {
    const std::vector<ClientStateKey> keys = {
        {HKEY_CURRENT_USER, KEY_WOW64_64KEY, std::wstring(k_base) + L"\\missing"},
        registration(L"empty", L""),
    };
    EXPECT_TRUE(usable_runtimes(keys).empty());
}

// A library that is not the runtime's: loading it fails with a description, never a crash.
TEST_F(UsableRuntimes, AClientLibraryThatCannotBeLoadedIsReported) {
    const auto folder = runtime(L"130.0.2849.80", true);
    const auto found =
        usable_runtimes(std::vector<ClientStateKey>{registration(L"broken", folder.wstring())});
    // The text file passes as a client library here: the lookup checks that the file is there, not
    // that it loads. The failure is therefore left to load_runtime_client.
    ASSERT_EQ(found.size(), 1u);
    const auto loaded = parlivo::shell::win32::load_runtime_client(found[0]);
    // ASSERT, because error() may only be read when there is no value.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("EmbeddedBrowserWebView.dll"), std::string::npos)
        << loaded.error();
}

}  // namespace
