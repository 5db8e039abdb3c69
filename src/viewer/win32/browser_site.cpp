#include "viewer/win32/browser_site.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <shellapi.h>

#include <memory>

namespace kez {
namespace {

// The text of a string argument, passed directly or by reference; null for any other.
const wchar_t* StringArgument(const VARIANT& v) {
    if (v.vt == VT_BSTR) return v.bstrVal;
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr && v.pvarVal->vt == VT_BSTR)
        return v.pvarVal->bstrVal;
    return nullptr;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix != 0; text++, prefix++) {
        if (*text != *prefix) return false;
    }
    return true;
}

// Links that are safe to hand to the user's browser; anything else (a program, a local
// file, script) is only cancelled.
bool IsWebOrMailLink(const wchar_t* url) {
    return StartsWith(url, L"http://") || StartsWith(url, L"https://") ||
           StartsWith(url, L"mailto:");
}

}  // namespace

BrowserSite* BrowserSite::Create(HWND window) {
    return std::make_unique<BrowserSite>(window).release();  // owned by its count now
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
        *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
        *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
        *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
        *out = static_cast<IDispatch*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ++count_; }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
    if (--count_ != 0) return count_;
    if (browser != nullptr) {
        browser->Release();
        browser = nullptr;
    }
    std::unique_ptr<BrowserSite> self(this);  // the last reference frees the object
    return 0;
}

STDMETHODIMP BrowserSite::GetWindow(HWND* out) {
    if (!IsWindow(window)) return S_FALSE;
    *out = window;
    return S_OK;
}

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    RECT client{};
    GetClientRect(window, &client);
    *position = {0, 0, client.right - client.left, client.bottom - client.top};
    *clip = *position;
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = window;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
    if (count > 0 && ids != nullptr) ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP BrowserSite::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, UINT*) {
    // The control asks its site what it may fetch and run before it reads the document.
    if (member == DISPID_AMBIENT_DLCONTROL) {
        if ((flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(kDownloadControl);
        return S_OK;
    }
    // Arguments arrive last first: BeforeNavigate2 (7) has the address at 5 and the
    // cancel flag at 0, NewWindow3 (5) the cancel flag at 3 and the address at 0.
    const VARIANT* url = nullptr;
    const VARIANT* cancel = nullptr;
    if (params != nullptr && params->rgvarg != nullptr) {
        if (member == DISPID_BEFORENAVIGATE2 && params->cArgs == 7) {
            url = &params->rgvarg[5];
            cancel = &params->rgvarg[0];
        } else if (member == DISPID_NEWWINDOW3 && params->cArgs == 5) {
            url = &params->rgvarg[0];
            cancel = &params->rgvarg[3];
        }
    }
    if (url == nullptr || cancel->vt != (VT_BYREF | VT_BOOL) || cancel->pboolVal == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    const wchar_t* address = StringArgument(*url);
    if (address == nullptr) address = L"";
    // The document itself and jumps inside it stay.
    if (member == DISPID_BEFORENAVIGATE2 &&
        (StartsWith(address, L"about:blank") && (address[11] == 0 || address[11] == L'#')))
        return S_OK;
    *cancel->pboolVal = VARIANT_TRUE;
    if (IsWebOrMailLink(address) && openLink != nullptr) openLink(address);
    return S_OK;
}

void BrowserSite::OpenInUserBrowser(const wchar_t* url) {
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kez
