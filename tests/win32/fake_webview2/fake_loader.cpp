// A stand-in for the WebView2 runtime, for the Windows shell's test under Wine. Built twice: as
// WebView2Loader.dll (beside the program) and as the runtime's client library (inside a runtime
// folder that the test registers); each exports its own environment entry point. It implements
// the WebView2 interfaces the shell uses (as declared in webview2_api.hpp), plays the part of the
// two pages, and writes what the shell did to fake-webview2.log beside itself. Once both pages
// have loaded it runs one scripted scenario, then ends the message loop.

#include <windows.h>
// After windows.h, which it needs.
#include <objidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/win32/webview2_api.hpp"

namespace {

// Answers the shell's WebView2 calls with small reference-counted objects and drives the shell
// through the handlers it registers. DllMain sets the log path, then an exported entry point hands
// a FakeEnvironment to the shell, which asks it for one controller and view per window. Each view
// keeps the shell's handlers, and the first Navigate starts a repeating timer. Its callback,
// scenario, builds event arguments, invokes those handlers directly and logs what they left
// behind. Timers and handlers run on the thread that navigated, so that thread must keep
// dispatching messages.
std::wstring g_log_path;
// Views in the order they were created. The list holds no reference and nothing removes an entry,
// so the shell has to keep its views alive until the scenario is over.
std::vector<class FakeView*> g_views;

// Converts to UTF-8 in two passes: the first call only measures, the second fills the string. The
// length is passed explicitly, so no terminator is counted. A single "é" gives a size of 2. Empty
// text returns early because WideCharToMultiByte treats a zero length as an error.
std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Opens and closes the file for each line, so what was logged is out of the program's buffers even
// if the process ends abruptly. Binary append mode keeps earlier lines and writes a bare newline.
// If the file can't be opened, the line is dropped.
void log_line(const std::string& line) {
    if (FILE* f = _wfopen(g_log_path.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// Returns a copy in COM task memory, which the receiver frees with CoTaskMemFree. The extra
// element holds the terminator: "fake" takes 5 wide characters, 10 bytes on Windows. The result is
// null when the allocation fails.
LPWSTR co_string(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = L'\0';
    }
    return out;
}

// IUnknown for a fake object; it answers for IUnknown and the identifiers it is given.
template <class Interface>
class Fake : public Interface {
  public:
    // An object built without identifiers answers for IUnknown alone. A derived class passes the
    // identifier of a newer interface when the shell has to query for it.
    explicit Fake(std::vector<GUID> iids = {}) : m_iids(std::move(iids)) {}
    virtual ~Fake() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const auto& iid : m_iids) {
            known = known || IsEqualIID(riid, iid);
        }
        if (!known) {
            *object = nullptr;
            // COM requires the out pointer to be null when an interface is refused, hence the
            // assignment before this return.
            return E_NOINTERFACE;
        }
        *object = this;
        // The pointer handed out carries its own reference, which the caller must release.
        this->AddRef();
        return S_OK;
    }
    // The count is a plain integer with no locking, so an object has to stay on one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because m_refs no longer exists once the object has
        // deleted itself.
        const ULONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    std::vector<GUID> m_iids;
    // Starts at 1 for whoever called new. That creator either releases it or passes it on through
    // an out parameter without another AddRef.
    ULONG m_refs = 1;
};

// Records the switches the shell sets. Nothing is stored: each flag reads back as TRUE even after
// it was set to FALSE, so the log is the place to see what was asked for.
class FakeSettings final : public Fake<ICoreWebView2Settings3> {
  public:
    FakeSettings() : Fake({parlivo::webview2::k_iid_settings3}) {}
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        *value = co_string(L"fake");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }
// Expands to the getter and setter of one BOOL setting. The name is turned into text for the log,
// so put_IsScriptEnabled(FALSE) writes "setting IsScriptEnabled 0".
#define PARLIVO_FAKE_FLAG(Name)                                            \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {           \
        *value = TRUE;                                                     \
        return S_OK;                                                       \
    }                                                                      \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {            \
        log_line(std::string("setting " #Name " ") + (value ? "1" : "0")); \
        return S_OK;                                                       \
    }
    PARLIVO_FAKE_FLAG(IsScriptEnabled)
    PARLIVO_FAKE_FLAG(IsWebMessageEnabled)
    PARLIVO_FAKE_FLAG(AreDefaultScriptDialogsEnabled)
    PARLIVO_FAKE_FLAG(IsStatusBarEnabled)
    PARLIVO_FAKE_FLAG(AreDevToolsEnabled)
    PARLIVO_FAKE_FLAG(AreDefaultContextMenusEnabled)
    PARLIVO_FAKE_FLAG(AreHostObjectsAllowed)
    PARLIVO_FAKE_FLAG(IsZoomControlEnabled)
    PARLIVO_FAKE_FLAG(IsBuiltInErrorPageEnabled)
    PARLIVO_FAKE_FLAG(AreBrowserAcceleratorKeysEnabled)
#undef PARLIVO_FAKE_FLAG
};

class FakeRequest final : public Fake<ICoreWebView2WebResourceRequest> {
  public:
    explicit FakeRequest(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = co_string(L"GET");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    // The request is a GET without a body, so the content is null and the call still succeeds.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(void**) override { return E_NOTIMPL; }

  private:
    std::wstring m_uri;
};

// Plain fields that CreateWebResourceResponse fills and request() reads back for the log. The body
// itself is not kept, just its size.
class FakeResponse final : public Fake<ICoreWebView2WebResourceResponse> {
  public:
    int status = 0;
    std::wstring headers;
    ULONGLONG body_size = 0;
};

class FakeResourceArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    // The request is created with a count of 1, and that reference belongs to these arguments
    // until the destructor gives it up.
    explicit FakeResourceArgs(std::wstring uri) : m_request(new FakeRequest(std::move(uri))) {}
    ~FakeResourceArgs() override {
        m_request->Release();
        if (response) {
            response->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        // The caller gets a reference of its own, so it may release the request without ending the
        // one held here.
        m_request->AddRef();
        *request = m_request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        *out = response;
        if (response) {
            response->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        if (value) {
            // The new response is referenced before the old one is released. In the other order,
            // setting the same response twice could destroy it in between.
            value->AddRef();
        }
        if (response) {
            response->Release();
        }
        // The cast holds because the shell gets its responses from FakeEnvironment, which creates
        // FakeResponse objects. A response of another class would break it.
        response = static_cast<FakeResponse*>(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
        *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    // Null until the handler sets a response. The reference taken in put_Response is dropped in
    // the destructor.
    FakeResponse* response = nullptr;

  private:
    FakeRequest* m_request;
};

class FakeNavigationArgs final : public Fake<ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit FakeNavigationArgs(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;  // a user's click would open the system browser
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        *value = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        // Kept in a public field so that scenario can read the shell's decision once Invoke has
        // returned. It starts as FALSE, so a handler that does nothing lets the navigation go
        // ahead.
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
    BOOL cancel = FALSE;

  private:
    std::wstring m_uri;
};

class FakeNewWindowArgs final : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit FakeNewWindowArgs(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Starts as FALSE, so a 1 in the log means that the handler itself claimed the request for
        // a new window.
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(void**) override { return E_NOTIMPL; }
    BOOL handled = FALSE;

  private:
    std::wstring m_uri;
};

// Carries a page message together with the address it claims to come from. The two are set
// separately, so the scenario can send a message from a foreign address through the main view.
class FakeMessageArgs final : public Fake<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeMessageArgs(std::wstring source, std::wstring text)
        : m_source(std::move(source)), m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_string(m_source);
        return S_OK;
    }
    // The message can be read as a string but not through this getter, so a handler that relied on
    // the JSON form would get an error here.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = co_string(m_text);
        return S_OK;
    }

  private:
    std::wstring m_source;
    std::wstring m_text;
};

// Stubs for an event that the fake does not raise. The handler is neither kept nor referenced, and
// the token is 0, while the events that are kept get tokens from 1 to 4.
#define PARLIVO_FAKE_EVENT(Name)                                                          \
    HRESULT STDMETHODCALLTYPE add_##Name(void*, EventRegistrationToken* token) override { \
        token->value = 0;                                                                 \
        return S_OK;                                                                      \
    }                                                                                     \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override {            \
        return S_OK;                                                                      \
    }

// Stands for one page. The shell's calls fill in its label, address and four handlers, which the
// scenario then uses to act as that page. The handler fields are borrowed pointers; the matching
// references are in m_handlers.
class FakeView final : public Fake<ICoreWebView2> {
  public:
    ~FakeView() override {
        // Drops the references that keep() took, which may be the last ones the handlers have.
        for (IUnknown* handler : m_handlers) {
            handler->Release();
        }
    }
    // The shell's own window for this page. The scenario reads its real visibility and existence,
    // since the fake draws nothing.
    HWND parent = nullptr;
    std::string label;
    std::wstring url;
    ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new FakeSettings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = co_string(url);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        // Adding a second handler would replace the pointer, while the first handler stays
        // referenced until the view is destroyed. Removing does nothing, so a handler can still be
        // invoked after the shell has removed it.
        navigation = keep(handler);
        token->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
        return S_OK;
    }
    PARLIVO_FAKE_EVENT(ContentLoading)
    PARLIVO_FAKE_EVENT(SourceChanged)
    PARLIVO_FAKE_EVENT(HistoryChanged)
    PARLIVO_FAKE_EVENT(NavigationCompleted)
    PARLIVO_FAKE_EVENT(FrameNavigationStarting)
    PARLIVO_FAKE_EVENT(FrameNavigationCompleted)
    PARLIVO_FAKE_EVENT(ScriptDialogOpening)
    PARLIVO_FAKE_EVENT(PermissionRequested)
    PARLIVO_FAKE_EVENT(ProcessFailed)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        const std::string text = narrow(script);
        log_line("script " + text);
        // The label the script hands the page.
        const auto at = text.find("label:\"");
        // Without a label in the script the view stays unnamed, view_labelled does not find it and
        // the scenario does not begin.
        if (at != std::string::npos) {
            // The marker is 7 characters long, so the value starts at at + 7 and runs to the next
            // quote. With the marker at 10 and the closing quote at 21, the length is 21 - 10 - 7
            // = 4, as for "main".
            label = text.substr(at + 7, text.find('"', at + 7) - at - 7);
        }
        if (handler) {
            // Completion is reported before this method returns, so the shell's callback runs
            // inside its own call.
            handler->Invoke(S_OK, L"1");
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // The label shows which page the message was meant for, as both views write to the same
        // log.
        log_line("post " + label + " " + narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        message = keep(handler);
        token->value = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        *id = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        new_window = keep(handler);
        token->value = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
        return S_OK;
    }
    PARLIVO_FAKE_EVENT(DocumentTitleChanged)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
        *title = co_string(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return S_OK; }
    PARLIVO_FAKE_EVENT(ContainsFullScreenElementChanged)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        resources = keep(handler);
        token->value = 4;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // The filter is logged but not applied: request() invokes the resource handler whatever
        // the address is.
        log_line("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return S_OK;
    }
    PARLIVO_FAKE_EVENT(WindowCloseRequested)

  private:
    template <class T>
    T* keep(T* handler) {
        // The view needs its own reference because the shell may release the handler as soon as it
        // has been added.
        handler->AddRef();
        m_handlers.push_back(handler);
        return handler;
    }
    std::vector<IUnknown*> m_handlers;
};

class FakeController final : public Fake<ICoreWebView2Controller2> {
  public:
    // Takes over the reference the view was created with, so there is no AddRef here. The
    // destructor releases it.
    explicit FakeController(FakeView* view)
        : Fake({parlivo::webview2::k_iid_controller2}), m_view(view) {}
    ~FakeController() override { m_view->Release(); }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = RECT{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
        *value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
    PARLIVO_FAKE_EVENT(ZoomFactorChanged)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    PARLIVO_FAKE_EVENT(MoveFocusRequested)
    PARLIVO_FAKE_EVENT(GotFocus)
    PARLIVO_FAKE_EVENT(LostFocus)
    PARLIVO_FAKE_EVENT(AcceleratorKeyPressed)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = m_view->parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        // Adds a reference for the caller, so the view can outlive the controller if the shell
        // keeps it.
        m_view->AddRef();
        *view = m_view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        *color = COREWEBVIEW2_COLOR{255, 255, 255, 255};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        // Only the alpha value is logged, which tells a transparent background (0) from an opaque
        // one (255).
        log_line("background alpha " + std::to_string(color.A));
        return S_OK;
    }

  private:
    FakeView* m_view;
};

class FakeEnvironment final : public Fake<ICoreWebView2Environment> {
  public:
    // Creates the view and its controller and calls the handler before returning. The handler has
    // to take its own reference to the controller: the one from new is released right after, and
    // if it was the last, the controller and its reference to the view go too.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        auto* view = new FakeView();
        view->parent = parent;
        g_views.push_back(view);
        auto* controller = new FakeController(view);
        handler->Invoke(S_OK, controller);
        controller->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        auto* made = new FakeResponse();
        made->status = status;
        // A null pointer can't be turned into a std::wstring, so missing headers become an empty
        // string.
        made->headers = headers ? headers : L"";
        if (content) {
            STATSTG stat{};
            // STATFLAG_NONAME leaves the stream's name out, so there is no allocated string to
            // free afterwards. The size is read without moving the stream's position.
            content->Stat(&stat, STATFLAG_NONAME);
            made->body_size = stat.cbSize.QuadPart;
        }
        *response = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = co_string(L"0.0.0.1 fake");
        return S_OK;
    }
    PARLIVO_FAKE_EVENT(NewBrowserVersionAvailable)
};

// Finds a view by the label its start script gave it. Returns null until that script has been
// added, which scenario takes as not ready yet.
FakeView* view_labelled(const std::string& label) {
    for (FakeView* view : g_views) {
        if (view->label == label) {
            return view;
        }
    }
    return nullptr;
}

std::string escape(std::wstring_view text) {
    std::string out = narrow(text);
    // Turns each line break into a bar so that a block of headers fits on one log line: "A: 1" and
    // "B: 2" on separate lines become "A: 1|B: 2". The search resumes at the bar just written, so
    // the loop moves on.
    for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) {
        out.replace(at, 2, "|");
    }
    return out;
}

// Asks the shell for an address as a page load would and logs the status, headers and body size.
// The response is read as soon as Invoke returns, so a handler that answered later would be logged
// as "no response".
void request(FakeView* view, const std::wstring& uri) {
    auto* args = new FakeResourceArgs(uri);
    view->resources->Invoke(view, args);
    if (args->response) {
        log_line("resource " + narrow(uri) + " " + std::to_string(args->response->status) + " " +
                 escape(args->response->headers) + " body " +
                 std::to_string(args->response->body_size));
    } else {
        log_line("resource " + narrow(uri) + " no response");
    }
    args->Release();
}

void page_says(FakeView* view, const std::wstring& source, const std::wstring& text) {
    // The creator's reference keeps the arguments alive during Invoke. A handler that wants them
    // for longer has to take its own.
    auto* args = new FakeMessageArgs(source, text);
    view->message->Invoke(view, args);
    args->Release();
}

// Chooses the tray menu's last item ("quit") from the keyboard while the menu is open.
void CALLBACK choose_quit(HWND, UINT, UINT_PTR timer, DWORD) {
    // Timers without a window repeat until they are killed, so this one is stopped first to act
    // just once.
    KillTimer(nullptr, timer);
    // "#32768" is the window class Windows uses for popup menus.
    HWND menu = FindWindowW(L"#32768", nullptr);
    log_line(std::string("menu window ") + (menu ? "found" : "missing"));
    if (menu) {
        // With no item selected yet, the up key wraps round to the last item, and Enter then
        // chooses it. The keys are posted because the open menu reads its input from the message
        // queue.
        PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }
}

// Should the menu not end the app, the test still ends, with a status it does not expect.
void CALLBACK give_up(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    log_line("gave up waiting for the quit item");
    // The value 3 becomes the exit code carried by WM_QUIT, which sets this ending apart from a
    // normal quit with 0.
    PostQuitMessage(3);
}

// Plays the pages once both have loaded, one step a tick; the last step quits from the tray.
void CALLBACK scenario(HWND, UINT, UINT_PTR timer, DWORD) {
    // Kept between timer calls. It counts only the ticks on which both pages were ready, so a slow
    // start does not skip a step.
    static int tick = 0;
    FakeView* main = view_labelled("main");
    FakeView* overlay = view_labelled("overlay");
    // The two windows may load at different times. A tick that comes too early returns without
    // stopping the timer, and the next one tries again.
    if (!main || !overlay || main->url.empty() || overlay->url.empty()) {
        return;
    }
    ++tick;
    if (tick == 1) {
        // Hidden when started with --autostart, shown otherwise.
        log_line("main visible at start " + std::to_string(IsWindowVisible(main->parent) != 0));
        // Two pages that exist and one that does not, so the log shows a served reply beside a
        // refused one.
        request(main, main->url);
        request(overlay, overlay->url);
        request(main, L"https://parlivo.localhost/missing.js");

        // One foreign address and the page's own, so the log shows the shell's decision for both
        // kinds.
        for (const wchar_t* uri : {L"https://example.com/", main->url.c_str()}) {
            auto* args = new FakeNavigationArgs(uri);
            main->navigation->Invoke(main, args);
            log_line("navigation " + narrow(uri) + " cancel " + std::to_string(args->cancel));
            args->Release();
        }
        auto* popup = new FakeNewWindowArgs(L"https://example.com/");
        main->new_window->Invoke(main, popup);
        log_line("new window handled " + std::to_string(popup->handled));
        popup->Release();

        // The tick count makes the text differ from run to run. Logging it here records the exact
        // text that the client_log message below carries.
        const std::wstring marker = L"fake page " + std::to_wstring(GetTickCount64());
        log_line("marker " + narrow(marker));
        // The message arrives through the main view but names a foreign source, so the shell has
        // nothing but the source to tell it apart from the next one.
        page_says(main, L"https://example.com/",
                  L"{\"id\":1,\"cmd\":\"client_log\",\"args\":{\"message\":\"foreign\"}}");
        page_says(main, main->url,
                  L"{\"id\":2,\"cmd\":\"client_log\",\"args\":{\"message\":\"" + marker + L"\"}}");
        // The command differs from client_log just in its capitals, which shows whether names are
        // matched exactly.
        page_says(main, main->url, L"{\"id\":3,\"cmd\":\"Client_Log\",\"args\":{}}");
        page_says(main, main->url, L"{\"event\":\"subtitle:update\",\"payload\":{\"n\":1}}");
        page_says(main, main->url,
                  L"{\"id\":4,\"op\":\"isVisible\",\"window\":\"overlay\",\"args\":{}}");
        page_says(main, main->url, L"{\"id\":5,\"op\":\"hide\",\"window\":\"main\",\"args\":{}}");
        // Read right after the handler returns, so a hide that the shell put off until later would
        // still show as visible.
        log_line("main visible after hide " + std::to_string(IsWindowVisible(main->parent) != 0));
        page_says(main, main->url,
                  L"{\"id\":6,\"op\":\"setAlwaysOnTop\",\"args\":{\"value\":false}}");

        // What the notification area sends the tray's window when the left button is released.
        HWND tray = FindWindowW(L"ParlivoTray", nullptr);
        log_line(std::string("tray window ") + (tray ? "found" : "missing"));
        if (tray) {
            // SendMessageW returns after the tray window has handled the click, so the visibility
            // logged next already reflects it.
            SendMessageW(tray, WM_APP + 3, 1, WM_LBUTTONUP);
        }
        log_line("main visible after tray click " +
                 std::to_string(IsWindowVisible(main->parent) != 0));

        // A close request (the page's or the system's, as Alt+F4 sends it) only hides a window.
        ShowWindow(overlay->parent, SW_SHOWNA);
        SendMessageW(overlay->parent, WM_SYSCOMMAND, SC_CLOSE, 0);
        log_line("overlay after system close exists " +
                 std::to_string(IsWindow(overlay->parent) != 0) + " visible " +
                 std::to_string(IsWindowVisible(overlay->parent) != 0));
        // Both pages ask to close at the end of this tick. The windows are checked on the next
        // one, after the message loop has had time to deliver whatever the shell posted.
        page_says(overlay, overlay->url, L"{\"id\":7,\"op\":\"close\",\"args\":{}}");
        page_says(main, main->url, L"{\"id\":8,\"op\":\"close\",\"args\":{}}");
        return;
    }
    if (tick == 2) {
        // Stopped before anything else because an open menu runs its own message loop, which would
        // go on calling this function.
        KillTimer(nullptr, timer);
        log_line("overlay window exists " + std::to_string(IsWindow(overlay->parent) != 0) +
                 " visible " + std::to_string(IsWindowVisible(overlay->parent) != 0));
        log_line("main window exists " + std::to_string(IsWindow(main->parent) != 0) + " visible " +
                 std::to_string(IsWindowVisible(main->parent) != 0));
        page_says(main, main->url,
                  L"{\"id\":9,\"op\":\"show\",\"window\":\"overlay\",\"args\":{}}");

        // An installer asks a running copy to quit by closing its message window.
        if (const char* quit = std::getenv("PARLIVO_FAKE_QUIT");
            quit && std::string(quit) == "message-window") {
            // Message-only windows are not found by FindWindowW; they have to be looked up under
            // HWND_MESSAGE.
            HWND messages = FindWindowExW(HWND_MESSAGE, nullptr, L"ParlivoMessages", nullptr);
            log_line(std::string("message window ") + (messages ? "found" : "missing"));
            // Set before the close is posted and even when no window was found, so the run ends
            // after 15 seconds in either case.
            SetTimer(nullptr, 0, 15000, give_up);
            if (messages) {
                PostMessageW(messages, WM_CLOSE, 0, 0);
            }
            return;
        }
        // A right click opens the menu; its last item quits.
        HWND tray = FindWindowW(L"ParlivoTray", nullptr);
        // Both timers must be set before the click is sent: SendMessageW does not return while the
        // menu is open, and the menu's own loop is what dispatches them. The 300 ms leave time for
        // the menu to appear.
        SetTimer(nullptr, 0, 300, choose_quit);
        SetTimer(nullptr, 0, 15000, give_up);
        log_line("done");
        if (tray) {
            SendMessageW(tray, WM_APP + 3, 1, WM_RBUTTONUP);
        }
        // Comes after "done" once the click has been handled. If it is missing from the log,
        // control did not come back from the tray window.
        log_line("menu returned");
    }
}

// Stores the address, which is what scenario waits for, and logs it with the label. The label is
// empty if the shell navigates before it has added its script.
HRESULT STDMETHODCALLTYPE FakeView::Navigate(LPCWSTR uri) {
    url = uri;
    log_line("navigate " + label + " " + narrow(uri));
    // Shared by all views, so two pages navigating still start one timer.
    static bool started = false;
    if (!started) {
        started = true;
        // Without a window the timer belongs to the calling thread and fires when that thread
        // dispatches messages, here every 500 ms until scenario kills it.
        SetTimer(nullptr, 0, 500, scenario);
    }
    return S_OK;
}

// Reports the environment before returning and then drops its own reference, so the handler has to
// take one to keep it. The result is S_OK whatever the handler returns.
HRESULT create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    auto* environment = new FakeEnvironment();
    handler->Invoke(S_OK, environment);
    environment->Release();
    return S_OK;
}

}  // namespace

#ifdef PARLIVO_FAKE_RUNTIME_CLIENT
// The runtime client library's entry point, as the shell's own loader calls it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The arguments are logged and otherwise ignored. A null folder is written as "(none)", since
    // a null pointer can't be passed on as text.
    log_line("environment client-library check-running " +
             std::to_string(check_running_instance ? 1 : 0) + " kind " +
             std::to_string(runtime_kind) + " options " + (options ? "given" : "none") +
             " user-data " + narrow(user_data_folder ? user_data_folder : L"(none)"));
    return create_environment(handler);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE tells the caller that the library is still in use. Unloading it would leave the
    // timer callbacks and the objects' methods pointing at code that is gone.
    return S_FALSE;
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Logs different words from the client library's entry point, so the log shows which way the
    // shell started the environment.
    log_line("environment browser-folder " + narrow(browser_folder ? browser_folder : L"(none)") +
             " user-data " + narrow(user_data_folder ? user_data_folder : L"(none)"));
    return create_environment(handler);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    *version = co_string(L"0.0.0.1 fake");
    // Success with a version string tells the shell that a runtime is installed. It is the same
    // text that the environment reports later.
    return S_OK;
}
#endif

// Works out the log path when the library is loaded, before an exported function can be called and
// try to log.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH];
        // Passing this library's own handle gives the path of the DLL rather than of the program,
        // so each of the two builds logs in its own folder.
        const DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        std::wstring folder(path, n);
        // Cuts the path just after the last backslash and keeps it: for C:\t\a.dll the backslash
        // is at 4, so 5 characters remain. Without a backslash, npos + 1 wraps to 0 and the log
        // name is relative to the current folder.
        folder.resize(folder.find_last_of(L'\\') + 1);
        g_log_path = folder + L"fake-webview2.log";
    }
    return TRUE;
}
