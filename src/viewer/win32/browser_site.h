// The COM object that the web-browser control talks to: one object with four interface
// tables (client site, in-place site, in-place frame, dispatch), counted references, and
// nothing more than the control needs to sit in a window. Besides that, its dispatch
// table receives the control's navigation events: the document is loaded into
// "about:blank", so every other navigation is a link the user followed, which opens in
// the user's own browser instead of inside the installer's window.
//
// The text shown comes from the archive, so the control is told to stay inert: no
// scripts, no Java, no ActiveX controls downloaded or run, no frames, no behaviours, no
// client pull, no images, sounds or videos (an image address such as "\\host\share\a.png"
// would otherwise open a network session with the user's credentials as soon as the text
// is shown), and no dialogs of its own. Without scripts a navigation only comes from a
// click on a link.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <mshtmdid.h>

namespace kez {

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
public:
    // A site for `window` with one reference (the caller's). It frees itself when its last
    // reference is released.
    static BrowserSite* Create(HWND window);
    explicit BrowserSite(HWND window) : window(window) {}

    // IUnknown (shared by the four tables). IUnknown and IOleClientSite give the first
    // table; DWebBrowserEvents2 gives the dispatch table (the control's event sink).
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IOleClientSite.
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, in both the in-place site and the in-place frame: the window while it
    // exists (S_OK), else S_FALSE and nothing stored.
    STDMETHODIMP GetWindow(HWND* out) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite.
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    // The frame (this object, with a reference added), no document window, the window's
    // client area as position and clip rectangle, and the frame information.
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                  RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) override;
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow and IOleInPlaceFrame.
    STDMETHODIMP GetBorder(RECT*) override { return E_NOTIMPL; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*, WORD) override { return S_OK; }

    // IDispatch.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Sets the first identifier to DISPID_UNKNOWN (-1); DISP_E_UNKNOWNNAME.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override;
    // DISPID_AMBIENT_DLCONTROL read as a property gives kDownloadControl (VT_I4).
    // BeforeNavigate2 to anything but "about:blank" and NewWindow3 are cancelled, and a
    // web or mail link among them is handed to `openLink` (S_OK); every other member gives
    // DISP_E_MEMBERNOTFOUND.
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                        EXCEPINFO*, UINT*) override;

    // What the control may download and run: nothing but the document itself.
    static constexpr DWORD kDownloadControl = DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_NO_RUNACTIVEXCTLS |
                                              DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_FRAMEDOWNLOAD |
                                              DLCTL_NO_BEHAVIORS | DLCTL_NO_CLIENTPULL | DLCTL_SILENT;

    HWND window;                 // the host window
    IUnknown* browser = nullptr;  // the created control, released with the site
    RECT rect{};                  // where the control sits in the window
    // Opens a followed link outside the installer: the user's browser by default.
    void (*openLink)(const wchar_t* url) = OpenInUserBrowser;

    static void OpenInUserBrowser(const wchar_t* url);

private:
    ULONG count_ = 1;
};

}  // namespace kez
