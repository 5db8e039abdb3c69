// The site's COM contract, checked on the object itself (under Wine here the browser
// engine is switched off, so no control ever talks to it).
#include "viewer/win32/browser_site.h"

#include <gtest/gtest.h>

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>

#include <string>
#include <vector>

#include "support/test_window.h"

namespace kez {
namespace {

// Counts the references the site holds on the "browser" it was given.
class CountedObject final : public IUnknown {
public:
    // Every query fails and clears the result, so the site can only count references on this
    // object, never use it as a real browser.
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Both return the new count; it starts at 1 for the test's own reference, so the value read
    // later is one more than the references the site holds.
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }
    ULONG count = 1;
};

// Asks every interface through each of the four tables and expects the same pointer back whichever
// table asked; IUnknown must resolve to the client-site table, which gives the object one COM
// identity.
TEST(BrowserSite, EachInterfaceAndIUnknownIdentity) {
    TestDialog dialog;
    BrowserSite* site = BrowserSite::Create(dialog.window);
    auto* client = static_cast<IOleClientSite*>(site);
    auto* inPlace = static_cast<IOleInPlaceSite*>(site);
    auto* frame = static_cast<IOleInPlaceFrame*>(site);
    auto* dispatch = static_cast<IDispatch*>(site);
    // Four distinct tables, in this order within the object.
    EXPECT_LT(static_cast<void*>(client), static_cast<void*>(inPlace));
    EXPECT_LT(static_cast<void*>(inPlace), static_cast<void*>(frame));
    EXPECT_LT(static_cast<void*>(frame), static_cast<void*>(dispatch));

    struct Case {
        const char* what;
        const IID* iid;
        void* expected;
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, client},
        {"IOleClientSite", &IID_IOleClientSite, client},
        {"IOleInPlaceSite", &IID_IOleInPlaceSite, inPlace},
        {"IOleInPlaceFrame", &IID_IOleInPlaceFrame, frame},
        {"IDispatch", &IID_IDispatch, dispatch},
        {"browser events", &DIID_DWebBrowserEvents2, dispatch},
    };
    // count mirrors the site's reference count: 1 after Create, plus one left behind by each
    // successful query.
    IUnknown* tables[] = {client, inPlace, frame, dispatch};
    ULONG count = 1;
    for (IUnknown* table : tables) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            void* out = nullptr;
            ASSERT_EQ(table->QueryInterface(*c.iid, &out), S_OK);
            EXPECT_EQ(out, c.expected);
            // Example for the first query: it raises the count to 2, ++count makes count 2, so
            // AddRef must return 3 and Release 2, leaving the query's reference in place.
            EXPECT_EQ(table->AddRef(), ++count + 1) << "the query added one";
            EXPECT_EQ(table->Release(), count);
        }
        // Anything else: no interface, and the result pointer is cleared.
        for (const IID* other : {&IID_IOleWindow, &IID_IOleObject, &IID_IStream}) {
            // Preset to a non-null value so that clearing the pointer can be seen.
            void* out = site;
            EXPECT_EQ(table->QueryInterface(*other, &out), E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
        // A null result pointer is refused before any IID is matched.
        EXPECT_EQ(table->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
    // Four tables times six cases is 24 queries, so the count is 25; the loop below drops it back
    // to the one reference from Create.
    EXPECT_EQ(count, 1u + 4 * std::size(cases));
    while (count > 1) EXPECT_EQ(site->Release(), --count);

    // The last release frees the site and releases the browser object it held.
    CountedObject browser;
    // Set directly as the site would hold it; the AddRef below stands for the site's reference,
    // making the count 2.
    site->browser = &browser;
    browser.AddRef();
    // References taken and dropped through different tables share one count: 1 to 2 to 1, with the
    // browser untouched until the last release.
    EXPECT_EQ(dispatch->AddRef(), 2u);
    EXPECT_EQ(frame->Release(), 1u);
    EXPECT_EQ(browser.count, 2u);
    // Releasing through a third table reaches zero, and the site releases the browser then,
    // bringing it back to the test's single reference.
    EXPECT_EQ(inPlace->Release(), 0u);
    EXPECT_EQ(browser.count, 1u);
}

TEST(BrowserSite, MethodResults) {
    TestDialog dialog;
    BrowserSite* site = BrowserSite::Create(dialog.window);
    IOleClientSite* client = site;
    IOleInPlaceSite* inPlace = site;
    IOleInPlaceFrame* frame = site;
    IDispatch* dispatch = site;
    RECT rect{};
    MSG message{};
    // Every call runs while the array is built, in the listed order, before any result is checked.
    const struct {
        const char* what;
        HRESULT got;
        HRESULT expected;
    } cases[] = {
        {"SaveObject", client->SaveObject(), E_NOTIMPL},
        {"GetMoniker", client->GetMoniker(0, 0, nullptr), E_NOTIMPL},
        {"GetContainer", client->GetContainer(nullptr), E_NOINTERFACE},
        {"ShowObject", client->ShowObject(), S_OK},
        {"OnShowWindow", client->OnShowWindow(TRUE), S_OK},
        {"RequestNewObjectLayout", client->RequestNewObjectLayout(), E_NOTIMPL},
        {"site ContextSensitiveHelp", inPlace->ContextSensitiveHelp(TRUE), E_NOTIMPL},
        {"CanInPlaceActivate", inPlace->CanInPlaceActivate(), S_OK},
        {"OnInPlaceActivate", inPlace->OnInPlaceActivate(), S_OK},
        {"OnUIActivate", inPlace->OnUIActivate(), S_OK},
        {"Scroll", inPlace->Scroll(SIZE{1, 1}), E_NOTIMPL},
        {"OnUIDeactivate", inPlace->OnUIDeactivate(FALSE), E_NOTIMPL},
        {"OnInPlaceDeactivate", inPlace->OnInPlaceDeactivate(), S_OK},
        {"DiscardUndoState", inPlace->DiscardUndoState(), E_NOTIMPL},
        {"DeactivateAndUndo", inPlace->DeactivateAndUndo(), E_NOTIMPL},
        {"OnPosRectChange", inPlace->OnPosRectChange(&rect), S_OK},
        {"frame ContextSensitiveHelp", frame->ContextSensitiveHelp(TRUE), E_NOTIMPL},
        {"GetBorder", frame->GetBorder(&rect), E_NOTIMPL},
        {"RequestBorderSpace", frame->RequestBorderSpace(&rect), E_NOTIMPL},
        {"SetBorderSpace", frame->SetBorderSpace(&rect), E_NOTIMPL},
        {"SetActiveObject", frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL},
        {"InsertMenus", frame->InsertMenus(nullptr, nullptr), E_NOTIMPL},
        {"SetMenu", frame->SetMenu(nullptr, nullptr, nullptr), E_NOTIMPL},
        {"RemoveMenus", frame->RemoveMenus(nullptr), E_NOTIMPL},
        {"SetStatusText", frame->SetStatusText(L"status"), S_OK},
        {"EnableModeless", frame->EnableModeless(TRUE), E_NOTIMPL},
        {"TranslateAccelerator", frame->TranslateAccelerator(&message, 0), S_OK},
        {"GetTypeInfoCount", dispatch->GetTypeInfoCount(nullptr), E_NOTIMPL},
        {"GetTypeInfo", dispatch->GetTypeInfo(0, 0, nullptr), E_NOTIMPL},
        {"Invoke", dispatch->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, nullptr,
                                    nullptr, nullptr, nullptr),
         DISP_E_MEMBERNOTFOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // Both slots preset to 5; an unknown name sets the first to -1.
    DISPID ids[2] = {5, 5};
    wchar_t name[] = L"anything";
    LPOLESTR names[] = {name};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], -1);

    // The window: stored while it exists, both tables.
    for (IOleWindow* w : {static_cast<IOleWindow*>(inPlace), static_cast<IOleWindow*>(frame)}) {
        HWND out = nullptr;
        EXPECT_EQ(w->GetWindow(&out), S_OK);
        EXPECT_EQ(out, dialog.window);
    }

    // The window context: this frame (with a reference), no document, the client area.
    IOleInPlaceFrame* contextFrame = nullptr;
    // Preset to a non-null value so that the call must write null into it.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(site);
    // Preset to 9s so the check below proves the rectangle was filled from the client area; clip
    // must come back equal to it.
    RECT position{9, 9, 9, 9}, clip{};
    OLEINPLACEFRAMEINFO info{};
    EXPECT_EQ(inPlace->GetWindowContext(&contextFrame, &document, &position, &clip, &info), S_OK);
    EXPECT_EQ(contextFrame, frame);
    EXPECT_EQ(document, nullptr);
    RECT client2{};
    GetClientRect(dialog.window, &client2);
    EXPECT_EQ(position.left, 0);
    EXPECT_EQ(position.top, 0);
    EXPECT_EQ(position.right, client2.right);
    EXPECT_EQ(position.bottom, client2.bottom);
    EXPECT_GT(position.right, 0);
    EXPECT_TRUE(EqualRect(&position, &clip));
    EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(info.hwndFrame, dialog.window);
    EXPECT_EQ(info.haccel, nullptr);
    EXPECT_EQ(info.cAccelEntries, 0u);
    // GetWindowContext added a reference to the frame it returned, so this release brings the
    // count back to Create's 1.
    EXPECT_EQ(frame->Release(), 1u) << "the context's frame held one reference";

    // A window that is gone is not handed out.
    HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Written directly to a handle already destroyed, so GetWindow must check that the window
    // still exists, not just that a handle is stored.
    site->window = gone;
    DestroyWindow(gone);
    HWND out = dialog.window;
    // S_FALSE, and the caller's value is left as it was instead of being overwritten.
    EXPECT_EQ(frame->GetWindow(&out), S_FALSE);
    EXPECT_EQ(out, dialog.window);
    EXPECT_EQ(site->Release(), 0u);
}

TEST(BrowserSite, TheControlMayFetchAndRunNothingButTheDocument) {
    TestDialog dialog;
    BrowserSite* site = BrowserSite::Create(dialog.window);
    // The control reads the policy as an ambient property through the site's dispatch.
    IDispatch* dispatch = nullptr;
    // This query adds a second reference, given back at the end.
    ASSERT_EQ(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The download-control ambient property is read as a property get with no arguments.
    ASSERT_EQ(dispatch->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                               nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    // lVal is signed, so it is cast before the flags are tested as bits.
    const auto policy = static_cast<DWORD>(result.lVal);
    struct Flag {
        const char* what;
        DWORD bit;
        bool set;
    };
    const Flag flags[] = {
        {"no scripts", DLCTL_NO_SCRIPTS, true},
        {"no Java", DLCTL_NO_JAVA, true},
        {"no ActiveX run", DLCTL_NO_RUNACTIVEXCTLS, true},
        {"no ActiveX download", DLCTL_NO_DLACTIVEXCTLS, true},
        {"no frame download", DLCTL_NO_FRAMEDOWNLOAD, true},
        {"no behaviours", DLCTL_NO_BEHAVIORS, true},
        {"no client pull", DLCTL_NO_CLIENTPULL, true},
        {"no dialogs", DLCTL_SILENT, true},
        {"images", DLCTL_DLIMAGES, false},
        {"videos", DLCTL_VIDEOS, false},
        {"background sounds", DLCTL_BGSOUNDS, false},
        {"download only", DLCTL_DOWNLOADONLY, false},
    };
    // Each bit is checked in both directions: the eight restrictions must be set and the four
    // content flags cleared.
    for (const Flag& f : flags) EXPECT_EQ((policy & f.bit) != 0, f.set) << f.what;

    // Only a property read answers; other ambient properties stay unknown.
    EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                               nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A property get for a different ambient id is answered the same way as an unknown member.
    EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_USERAGENT, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                               nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(dispatch->Release(), 1u);
    EXPECT_EQ(site->Release(), 0u);
}

// Namespace-level, since RecordLink keeps no state of its own; it is cleared before each case.
std::vector<std::wstring> opened;
void RecordLink(const wchar_t* url) { opened.emplace_back(url); }

TEST(BrowserSite, LinksLeaveTheWindowForTheUsersBrowser) {
    TestDialog dialog;
    BrowserSite* site = BrowserSite::Create(dialog.window);
    site->openLink = RecordLink;
    struct Case {
        DISPID event;
        const wchar_t* url;
        bool cancelled;
        bool opened;
    };
    // A prefix match on "about:blank" is not enough: the page itself and its fragment load in
    // place, while "about:blankpage.html" is cancelled; file URLs are cancelled without being
    // handed to openLink.
    const Case cases[] = {
        {DISPID_BEFORENAVIGATE2, L"about:blank", false, false},
        {DISPID_BEFORENAVIGATE2, L"about:blank#licence", false, false},
        {DISPID_BEFORENAVIGATE2, L"https://example.org/help", true, true},
        {DISPID_BEFORENAVIGATE2, L"mailto:help@example.org", true, true},
        {DISPID_BEFORENAVIGATE2, L"file:///C:/windows/system32/calc.exe", true, false},
        {DISPID_BEFORENAVIGATE2, L"about:blankpage.html", true, false},
        {DISPID_NEWWINDOW3, L"http://example.org/", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        opened.clear();
        // The test owns this string and frees it after the case; nothing else frees it.
        BSTR url = SysAllocString(c.url);
        VARIANT address;
        VariantInit(&address);
        address.vt = VT_BSTR;
        address.bstrVal = url;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        // DISPPARAMS lists arguments last-first: for the seven BeforeNavigate2 arguments the URL
        // (second) is at index 5 and Cancel (last) at 0; for the five NewWindow3 arguments the URL
        // (last) is at 0 and Cancel (second) at 3.
        VARIANT args[7];
        for (VARIANT& v : args) VariantInit(&v);
        DISPPARAMS params{args, nullptr, 0, 0};
        if (c.event == DISPID_BEFORENAVIGATE2) {
            params.cArgs = 7;
            args[5].vt = VT_BYREF | VT_VARIANT;
            args[5].pvarVal = &address;
            args[0].vt = VT_BYREF | VT_BOOL;
            args[0].pboolVal = &cancel;
        } else {
            params.cArgs = 5;
            // A plain struct copy with no VariantCopy, so the BSTR stays owned by url.
            args[0] = address;
            args[3].vt = VT_BYREF | VT_BOOL;
            args[3].pboolVal = &cancel;
        }
        // Called on the site directly, the way the control delivers its events.
        EXPECT_EQ(site->Invoke(c.event, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(cancel == VARIANT_TRUE, c.cancelled);
        EXPECT_EQ(opened, c.opened ? std::vector<std::wstring>{c.url} : std::vector<std::wstring>{});
        SysFreeString(url);
    }
    EXPECT_EQ(site->Release(), 0u);
}

}  // namespace
}  // namespace kez
