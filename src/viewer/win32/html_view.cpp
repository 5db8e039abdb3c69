/*
 * Replaces a dialog's text control with a child host window whose WM_CREATE handler creates the
 * browser control, makes the site its client site and event sink, and loads the document from
 * memory. Show then checks loaded_, and if loading did not happen it destroys the host and puts
 * the plain text back into the control. HostProc routes messages to the view stored in
 * GWLP_USERDATA, so OnCreate, OnSize and OnDestroy run inside CreateWindowExA, resizing and
 * DestroyWindow. OnDestroy undoes OnCreate's steps in reverse, and text_ holds the caller's text
 * only while Show runs.
 */
#include "viewer/win32/html_view.h"

#include <commctrl.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstring>
#include <string>

#include "platform/process.h"
#include "viewer/html_text.h"
#include "viewer/win32/browser_site.h"

namespace kez {
namespace {

constexpr char kHostClassName[] = "KezHtmlClassName";

// Returns a counted pointer that the caller must release, or null when `object` is null or the
// query fails. Because of the null check, callers can pass site_->browser before any browser
// exists.
template <typename T>
T* Query(IUnknown* object, REFIID iid) {
    void* out = nullptr;
    return object != nullptr && SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out)
                                                                              : nullptr;
}

}  // namespace

// Close runs before Release so that OnDestroy releases the browser's COM objects while OLE is
// still initialised.
HtmlView::~HtmlView() {
    Close();
    Release();
}

void HtmlView::Show(HWND control, HINSTANCE instance, std::string_view text) {
    // OLE and the common controls are set up once, until Release clears used_. oleInitialised_
    // records whether OleInitialize succeeded, so Release only balances a successful call.
    if (!used_) {
        used_ = true;
        oleInitialised_ = SUCCEEDED(OleInitialize(nullptr));
        InitCommonControls();
    }
    // Only LoadDocument, inside the host's WM_CREATE, sets loaded_. Clearing it first means that a
    // failure anywhere below falls back to plain text.
    loaded_ = false;
    ShowWindow(control, SW_HIDE);

    WNDCLASSA windowClass{};
    windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kHostClassName;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    instance_ = instance;
    text_ = text;

    // The control's screen rectangle is converted to the parent's client coordinates (two POINTs:
    // top-left and bottom-right). Example: a control at x 10 with width 200 gives a host at x 11
    // with width 198.
    RECT r{};
    GetWindowRect(control, &r);
    HWND parent = GetParent(control);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    // Any earlier host is destroyed before the new one is made, so host_ names only the newest
    // window.
    Close();
    // Passing `this` lets HostProc find the view from WM_NCCREATE on. The browser set-up and
    // document load therefore run inside this call.
    HWND window = CreateWindowExA(0, kHostClassName, nullptr, WS_CHILD, r.left + 1, r.top,
                                  r.right - r.left - 2, r.bottom - r.top, parent, nullptr,
                                  instance, this);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    // OnCreate keeps host_ even when a step fails, so this Close removes a host without a document
    // before the control is shown with HtmlToWideText's plain form.
    if (!loaded_) {
        Close();
        ShowWindow(control, SW_SHOW);
        SetWindowTextW(control, reinterpret_cast<const wchar_t*>(HtmlToWideText(text).c_str()));
    }
    // text_ points into the caller's text, which is only promised for the length of this call.
    text_ = {};
}

void HtmlView::Close() {
    if (host_ != nullptr) DestroyWindow(host_);  // runs OnDestroy
    host_ = nullptr;
}

// Clearing used_ makes a later Show initialise OLE again.
void HtmlView::Release() {
    if (oleInitialised_) OleUninitialize();
    oleInitialised_ = false;
    used_ = false;
}

LRESULT CALLBACK HtmlView::HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is where the CREATESTRUCT's parameter is stored. Any message before it finds no
    // view and goes straight to DefWindowProcA.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (view != nullptr) {
        if (message == WM_CREATE) view->OnCreate(window);
        if (message == WM_DESTROY) view->OnDestroy();
        if (message == WM_SIZE) view->OnSize(LOWORD(lParam), HIWORD(lParam));
    }
    // Every message also reaches DefWindowProcA. Returning its result keeps WM_NCCREATE's TRUE, so
    // creation goes on.
    return DefWindowProcA(window, message, wParam, lParam);
}

void HtmlView::OnCreate(HWND window) {
    // Kept before anything can fail, so that the fall-back removes the window again.
    host_ = window;
    // Versions 1 to 4 return with no site. Any other value goes on to create the control.
    const uint32_t nt = NtPlatformVersion();
    if (nt >= 1 && nt <= 4) return;  // no usable browser control before NT 5
    // The site comes before the browser, so OnDestroy always has it to release, even when a later
    // step returns early.
    site_ = BrowserSite::Create(window);

    CLSID id{};
    void* object = nullptr;
    // Failing to resolve browserClass or to create it returns with no browser, and LoadDocument is
    // never reached.
    if (FAILED(CLSIDFromString(const_cast<wchar_t*>(browserClass), &id)) ||
        FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                &object))) {
        return;
    }
    IUnknown* browser = static_cast<IUnknown*>(object);
    // The site holds this creation reference, and OnDestroy releases it through site_->browser.
    site_->browser = browser;
    auto* client = static_cast<IOleClientSite*>(site_);
    // The client site is set before activation, and InitNew gives the control an empty state. The
    // three verbs then in-place activate, show and UI-activate it in `window` at site_->rect,
    // which is zero for a new site until OnSize sets it.
    if (auto* ole = Query<IOleObject>(browser, IID_IOleObject)) {
        ole->SetClientSite(client);
        if (auto* init = Query<IPersistStreamInit>(browser, IID_IPersistStreamInit)) {
            init->InitNew();
            init->Release();
        }
        for (LONG verb : {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE})
            ole->DoVerb(verb, nullptr, client, 0, window, &site_->rect);
        ole->Release();
    }
    // Links followed in the document reach the site as navigation events.
    if (auto* points = Query<IConnectionPointContainer>(browser, IID_IConnectionPointContainer)) {
        // If Advise fails, the connection point is dropped, so OnDestroy only unadvises a cookie
        // that Advise actually issued.
        if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_)) &&
            FAILED(events_->Advise(static_cast<IDispatch*>(site_), &eventsCookie_))) {
            events_->Release();
            events_ = nullptr;
        }
        points->Release();
    }
    browser_ = Query<IWebBrowser2>(browser, IID_IWebBrowser2);
    // If IWebBrowser2 is missing, LoadDocument returns at once and loaded_ stays false.
    if (browser_ != nullptr) browser_->put_Offline(VARIANT_TRUE);
    LoadDocument();
}

void HtmlView::LoadDocument() {
    // Navigating to about:blank gives the control an HTML document for the stream to load into.
    // The site lets this navigation through.
    if (browser_ == nullptr) return;
    VARIANT none;
    VariantInit(&none);
    BSTR blank = SysAllocString(L"about:blank");
    browser_->Navigate(blank, &none, &none, &none, &none);
    SysFreeString(blank);

    const std::string document = BuildHtmlDocument(text_);
    // An empty document, a failed allocation or a failed stream leaves loaded_ false. With TRUE,
    // the stream frees `memory` on its last release, so the memory is freed here only when no
    // stream was made.
    if (document.empty()) return;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, document.size());
    if (memory == nullptr) return;
    std::memcpy(GlobalLock(memory), document.data(), document.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return;
    }

    // The browser makes its document while messages are handled; the dialog stays alive
    // meanwhile and may even be closed, which takes the browser away.
    IDispatch* dom = nullptr;
    // Messages are pumped so the control can build its document. The loop stops at the first
    // document, after documentWaitMs, or when a closed dialog has cleared browser_. Unsigned
    // subtraction survives a GetTickCount wrap: with start 4294967000 and now 1000, the difference
    // is 1296 ms.
    const DWORD start = GetTickCount();
    while (browser_ != nullptr && (FAILED(browser_->get_Document(&dom)) || dom == nullptr)) {
        // Reset so that a failed call leaves nothing the check after the loop could take as a
        // document.
        dom = nullptr;
        if (GetTickCount() - start >= documentWaitMs) break;
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            // With no message waiting, the loop sleeps up to 10 ms or until input arrives, so it
            // neither spins nor misses messages.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    if (dom != nullptr) {
        if (auto* init = Query<IPersistStreamInit>(dom, IID_IPersistStreamInit)) {
            // Show tests this flag. It is true only when the document reinitialises and loads the
            // whole stream.
            loaded_ = SUCCEEDED(init->InitNew()) && SUCCEEDED(init->Load(stream));
            init->Release();
        }
        dom->Release();
    }
    stream->Release();
}

void HtmlView::OnSize(int width, int height) {
    if (site_ == nullptr) return;
    // The control fills the host's client area, with the same rectangle used as position and clip.
    // Query tolerates a site without a browser.
    site_->rect = {0, 0, width, height};
    if (auto* place = Query<IOleInPlaceObject>(site_->browser, IID_IOleInPlaceObject)) {
        place->SetObjectRects(&site_->rect, &site_->rect);
        place->Release();
    }
}

void HtmlView::OnDestroy() {
    // Clearing browser_ first also ends LoadDocument's wait loop when the dialog closes during it.
    if (browser_ != nullptr) browser_->Release();
    browser_ = nullptr;
    if (events_ != nullptr) {
        events_->Unadvise(eventsCookie_);
        events_->Release();
        events_ = nullptr;
    }
    if (site_ != nullptr) {
        // Closing without saving and clearing the client site come before deactivation. The site's
        // reference to the control is released next, and then the site's own reference.
        if (IUnknown* browser = site_->browser) {
            if (auto* ole = Query<IOleObject>(browser, IID_IOleObject)) {
                ole->Close(OLECLOSE_NOSAVE);
                ole->SetClientSite(nullptr);
                ole->Release();
            }
            if (auto* place = Query<IOleInPlaceObject>(browser, IID_IOleInPlaceObject)) {
                place->UIDeactivate();
                place->InPlaceDeactivate();
                place->Release();
            }
            browser->Release();
            site_->browser = nullptr;
        }
        site_->Release();
        site_ = nullptr;
    }
    // host_ is cleared here as well as in Close, so a host destroyed along with its parent leaves
    // no stale handle.
    host_ = nullptr;
}

}  // namespace kez
