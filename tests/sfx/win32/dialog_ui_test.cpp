// The Windows module's dialogs end to end: self-extracting files made by the pack job are
// started like a user starts them, and the driver reads the dialogs and answers them. Run
// under Wine with a display; there is no browser engine there, so the information window
// and the licence text show the plain-text fall-back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sfx/message_block.h"
#include "support/file_text.h"
#include "win32/gui_driver.h"
#include "writer/pack_job.h"

namespace kez {
namespace {

using testing_support::TreeOf;

namespace fs = std::filesystem;
using namespace gui_test;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr const char* kStartTitle = "Kalvo self-extracting archive";
constexpr const char* kReadme = "Read me first.\n";
// Without a browser engine the start text and the licence each wait for the browser's
// document before falling back to plain text: the licence appears after some 20 s here,
// more on a loaded machine.
constexpr DWORD kLicenseWait = 90000;

// One control of a template: id, class, text and place in dialog units. A negative
// height is not compared (a combo box's window is only its edit field); `size` false
// compares the place only (pictures and icons take the size of what they show).
struct Expected {
    int id;
    const char* className;
    const char* text;
    int x, y, width, height;
    bool size = true;
};

std::string Describe(HWND dialog) {
    RECT client;
    GetClientRect(dialog, &client);
    const RECT units = PixelsToDialogUnits(client);
    std::string out = "dialog \"" + WindowText(dialog) + "\" " + std::to_string(units.right) + " x " +
                      std::to_string(units.bottom) + " units\n";
    for (const Control& c : ReadControls(dialog)) {
        const RECT u = PixelsToDialogUnits(c.pixels);
        std::string text = c.text;
        for (char& ch : text) {
            if (ch == '\r' || ch == '\n') ch = ' ';
        }
        if (text.size() > 60) text = text.substr(0, 57) + "...";
        char line[512];
        std::snprintf(line, sizeof line, "  %4d %-18s %3ld,%3ld %3ld x %3ld%s%s \"%s\"\n", c.id,
                      c.className.c_str(), u.left, u.top, u.right - u.left, u.bottom - u.top,
                      c.enabled ? "" : " disabled", c.visible ? "" : " hidden", text.c_str());
        out += line;
    }
    return out;
}

// Compares the controls of `dialog` with the template `expected`, in order.
void ExpectLayout(HWND dialog, const std::vector<Expected>& expected, int width, int height) {
    std::printf("%s", Describe(dialog).c_str());
    RECT client;
    GetClientRect(dialog, &client);
    const RECT size = DialogUnitsToPixels(0, 0, width, height);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    const std::vector<Control> controls = ReadControls(dialog);
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Expected& e = expected[i];
        const Control& c = controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(e.id));
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.className, e.className);
        if (e.text != nullptr) { EXPECT_EQ(c.text, e.text); }
        const RECT p = DialogUnitsToPixels(e.x, e.y, e.width, e.height < 0 ? 0 : e.height);
        EXPECT_EQ(c.pixels.left, p.left);
        EXPECT_EQ(c.pixels.top, p.top);
        if (e.size) { EXPECT_EQ(c.pixels.right, p.right); }
        if (e.size && e.height >= 0) { EXPECT_EQ(c.pixels.bottom, p.bottom); }
    }
}

// Wine draws an etched line with a sunken edge around it, which makes the control two
// pixels larger each way than its template says; its place is still checked.
constexpr bool kEtchedSize = false;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DialogUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* module = std::getenv("KEZ_MODULE");
        ASSERT_NE(module, nullptr) << "KEZ_MODULE names the built module";
        module_ = module;
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                ("kez_gui_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "src" / "docs");
        fs::create_directories(root_ / "run");
        WriteFile(root_ / "src" / "readme.txt", kReadme);
        std::string table;
        for (int i = 0; i < 3000; i++) table += std::to_string(i * 31 % 977) + ";row\n";
        WriteFile(root_ / "src" / "docs" / "table.csv", table);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A self-extracting file of src/ with `script` as its comment (none when empty).
    std::string Pack(const std::string& leaf, PackOptions options = {}, const std::string& script = "") {
        options.archivePath = (root_ / leaf).string();
        if (options.inputs.empty()) options.inputs = {(root_ / "src").string() + "\\"};
        options.sfxModule = module_;
        if (!script.empty()) {
            WriteFile(root_ / (leaf + ".comment"), script);
            options.commentFile = (root_ / (leaf + ".comment")).string();
        }
        const PackResult result = RunPackJob(options);
        EXPECT_TRUE(result.ok) << result.error;
        return options.archivePath;
    }

    // multi.exe of src/ with a large file added, stored in volumes of 400,000 bytes.
    std::string PackVolumes() {
        std::string big;
        for (int i = 0; i < 60000; i++) big += "volume data line " + std::to_string(i) + "\n";
        WriteFile(root_ / "src" / "big.txt", big);
        PackOptions options;
        options.volumeSize = 400000;
        options.method = PackMethod::kStore;
        return Pack("multi.exe", options);
    }

    // The further volumes of `stem` move to disk/, as if on another disk.
    void MoveVolumesToDisk(const std::string& stem) {
        fs::create_directories(root_ / "disk");
        for (const auto& e : fs::directory_iterator(root_)) {
            const std::string leaf = e.path().filename().string();
            if (leaf.rfind(stem + ".part", 0) == 0) fs::rename(e.path(), root_ / "disk" / leaf);
        }
    }

    void Start(const std::string& program, const std::string& arguments = "") {
        ASSERT_TRUE(module_process_.Start(program, arguments, (root_ / "run").string()));
    }

    HWND StartDialog() {
        HWND dialog = module_process_.WaitForDialog(kStartTitle);
        EXPECT_NE(dialog, nullptr) << "no start dialog";
        return dialog;
    }

    // Waits for the message box titled `caption`, checks its text, presses OK.
    void ConfirmMessage(const std::string& caption, const std::string& text) {
        ConfirmMessage(module_process_, caption, text);
    }
    static void ConfirmMessage(const ModuleProcess& process, const std::string& caption,
                               const std::string& text) {
        HWND box = process.WaitForDialog(caption);
        ASSERT_NE(box, nullptr) << "no message box " << caption;
        EXPECT_EQ(MessageBoxText(box), text);
        Press(box, IDOK);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
    }

    std::string module_;
    fs::path root_;
    ModuleProcess module_process_;
};

TEST_F(DialogUiTest, StartDialogWithoutScriptThenCancel) {
    Start(Pack("setup.exe"));
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Contains(WindowText(GetDlgItem(dialog, 103)), "Press Install"); }));
    const std::string folder = (root_ / "run").string();
    ExpectLayout(dialog,
                 {
                     {105, "STATIC", "", 6, 9, 61, 186},
                     {-1, "STATIC", "&Destination folder", 75, 147, 84, 8},
                     {101, "COMBOBOX", folder.c_str(), 75, 157, 196, -1},
                     {102, "BUTTON", "Bro&wse...", 278, 156, 60, 14},
                     // The rich-edit control takes the edit control's place, one pixel
                     // larger each way (checked below).
                     {103, "RICHEDIT", nullptr, 75, 9, 264, 131, false},
                     {-1, "STATIC", "Installation progress", 75, 175, 84, 8},
                     {104, "MSCTLS_PROGRESS32", "", 75, 185, 264, 10},
                     {-1, "STATIC", "", 0, 201, 349, 1, kEtchedSize},
                     {1, "BUTTON", "Install", 211, 207, 60, 14},
                     {2, "BUTTON", "Cancel", 278, 207, 60, 14},
                 },
                 347, 224);
    const Control info = FindControl(dialog, 103);
    const RECT area = DialogUnitsToPixels(75, 9, 264, 131);
    EXPECT_EQ(info.pixels.right - info.pixels.left, area.right - area.left + 1);
    EXPECT_EQ(info.pixels.bottom - info.pixels.top, area.bottom - area.top + 1);
    // The default instructions, converted from HTML to plain text.
    const std::string text = WindowText(GetDlgItem(dialog, 103));
    EXPECT_TRUE(Contains(text, "Press Install button to start extraction.")) << text;
    EXPECT_TRUE(Contains(text, "created automatically before extraction.")) << text;
    EXPECT_FALSE(Contains(text, "<b>")) << text;
    EXPECT_EQ(ProgressPosition(dialog, 104), 0);
    for (int id : {101, 102, 1, 2}) EXPECT_TRUE(FindControl(dialog, id).enabled) << id;

    Press(dialog, IDCANCEL);
    EXPECT_EQ(module_process_.WaitForExit(), 255);
    EXPECT_TRUE(fs::is_empty(root_ / "run"));
}

TEST_F(DialogUiTest, InstallIntoANewFolder) {
    Start(Pack("setup.exe"));
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    const fs::path target = root_ / "run" / "new" / "deeper";
    SetText(dialog, 101, target.string());
    Press(dialog, IDOK);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_TRUE(TreeOf(target) == TreeOf(root_ / "src"));
}

// A destination that cannot be used is a mistake to correct, not the end of the run:
// the message, then the start dialog again with the destination selected and the
// instructions still in the information window; a good destination then installs.
TEST_F(DialogUiTest, UnusableDestinationGoesBackToTheDialog) {
    WriteFile(root_ / "run" / "notes.txt", "a file");
    struct Case {
        const char* what;
        std::string script;
        std::string destination;
    };
    const std::string inFile = (root_ / "run" / "notes.txt" / "tool").string();
    const Case cases[] = {
        {"a file in the path", "", inFile},
        {"an empty field", "", ""},
        // The automatic start of a script's destination: the box becomes editable.
        {"automatic start", "Silent=2\r\nPath=" + inFile + "\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleProcess run;
        ASSERT_TRUE(run.Start(Pack("bad.exe", {}, c.script), "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        if (c.script.empty()) {
            ASSERT_TRUE(WaitUntil([&] { return Contains(WindowText(GetDlgItem(dialog, 103)), "Press Install"); }));
            SetText(dialog, 101, c.destination);
            Press(dialog, IDOK);
        }
        const std::string shown = c.script.empty() ? c.destination : inFile;
        ConfirmMessage(run, "Error", "\"" + shown + "\"\nfolder is not accessible");
        ASSERT_TRUE(run.Running());
        HWND box = GetDlgItem(dialog, 101);
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(dialog) && IsWindowEnabled(box); }, 5000));
        EXPECT_TRUE(FindControl(dialog, 102).enabled);
        EXPECT_TRUE(FindControl(dialog, IDOK).enabled);
        EXPECT_EQ(WindowText(box), shown);
        GUITHREADINFO focus{};
        focus.cbSize = sizeof focus;
        ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &focus));
        EXPECT_TRUE(focus.hwndFocus == box || GetParent(focus.hwndFocus) == box);
        DWORD start = 1, end = 0;
        const LRESULT selection = SendMessageA(box, CB_GETEDITSEL, 0, 0);
        start = LOWORD(selection);
        end = HIWORD(selection);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, shown.size());
        if (c.script.empty()) {
            const std::string info = WindowText(GetDlgItem(dialog, 103));
            EXPECT_TRUE(Contains(info, "Press Install button to start extraction.")) << info;
        }
        const fs::path good = root_ / "run" / "good";
        SetText(dialog, 101, good.string());
        Press(dialog, IDOK);
        EXPECT_EQ(run.WaitForExit(), 0);
        EXPECT_TRUE(TreeOf(good) == TreeOf(root_ / "src"));
        fs::remove_all(good);
    }
}

TEST_F(DialogUiTest, CancelDuringExtraction) {
    // Enough small files that the run is still going when Cancel arrives.
    fs::create_directories(root_ / "many");
    for (int i = 0; i < 1500; i++) WriteFile(root_ / "many" / ("f" + std::to_string(i) + ".txt"), "data\n");
    PackOptions options;
    options.inputs = {(root_ / "many").string() + "\\"};
    Start(Pack("many.exe", options));
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return Contains(WindowText(GetDlgItem(dialog, 103)), "Extracting f"); }));
    // While it runs, Install, Browse and the destination box are disabled.
    EXPECT_FALSE(FindControl(dialog, IDOK).enabled);
    EXPECT_FALSE(FindControl(dialog, 101).enabled);
    EXPECT_FALSE(FindControl(dialog, 102).enabled);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(module_process_.WaitForExit(), 255);
    size_t extracted = 0;
    for (const auto& e : fs::directory_iterator(root_ / "run")) extracted += e.is_regular_file() ? 1 : 0;
    EXPECT_LT(extracted, 1500u);
    std::printf("cancelled after %zu of 1500 files\n", extracted);
}

TEST_F(DialogUiTest, ScriptSetsTitleTextAndPath) {
    const fs::path target = root_ / "run" / "tool";
    const std::string script = "Title=Tool setup 2.0\r\nText=Welcome to <b>Tool</b>.\r\nPath=" +
                               target.string() + "\r\n";
    Start(Pack("tool.exe", {}, script));
    // An HTML start text waits for the browser as the licence does.
    HWND dialog = module_process_.WaitForDialog("Tool setup 2.0", kLicenseWait);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 103)), "Welcome to Tool.");
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 101)), target.string());
    Press(dialog, IDOK);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_TRUE(TreeOf(target) == TreeOf(root_ / "src"));
}

TEST_F(DialogUiTest, SilentTwoShowsTheDialogAndStartsByItself) {
    // An existing file holds the run at the replace question, so the started dialog can
    // be read while it is on screen.
    WriteFile(root_ / "run" / "readme.txt", "old");
    Start(Pack("auto.exe", {}, "Silent=2\r\n"));
    HWND question = module_process_.WaitForDialog("Confirm file replace");
    ASSERT_NE(question, nullptr);
    HWND dialog = module_process_.WaitForDialog(kStartTitle, 1000);
    ASSERT_NE(dialog, nullptr);
    std::printf("%s", Describe(dialog).c_str());
    EXPECT_FALSE(FindControl(dialog, 101).enabled);
    EXPECT_FALSE(FindControl(dialog, 102).enabled);
    EXPECT_FALSE(FindControl(dialog, IDOK).enabled);
    EXPECT_TRUE(FindControl(dialog, IDCANCEL).enabled);
    EXPECT_TRUE(Contains(WindowText(GetDlgItem(dialog, 103)), "Extracting ")) << WindowText(GetDlgItem(dialog, 103));
    Press(question, 108);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), kReadme);
}

TEST_F(DialogUiTest, LicenseAcceptedOrDeclined) {
    const std::string script = "License=Terms of use\r\n{\r\nYou agree to everything.\r\n}\r\n";
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "declined");
        ModuleProcess run;
        const std::string sfx = Pack(accept ? "lic_a.exe" : "lic_d.exe", {}, script);
        ASSERT_TRUE(run.Start(sfx, "", (root_ / "run").string()));
        HWND license = run.WaitForDialog("Terms of use", kLicenseWait);
        ASSERT_NE(license, nullptr);
        // The start dialog stays hidden until the licence is answered.
        EXPECT_EQ(run.WaitForDialog(kStartTitle, 300), nullptr);
        ExpectLayout(license,
                     {
                         {102, "STATIC", "", 6, 9, 61, 186},
                         {101, "EDIT", "You agree to everything.", 75, 9, 264, 186},
                         {-1, "STATIC", "", 0, 201, 349, 1, kEtchedSize},
                         {1, "BUTTON", "Accept", 211, 207, 60, 14},
                         {2, "BUTTON", "Decline", 278, 207, 60, 14},
                     },
                     347, 224);
        Press(license, accept ? IDOK : IDCANCEL);
        if (accept) {
            HWND dialog = run.WaitForDialog(kStartTitle);
            ASSERT_NE(dialog, nullptr);
            Press(dialog, IDOK);
            EXPECT_EQ(run.WaitForExit(), 0);
            EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), kReadme);
            fs::remove_all(root_ / "run");
            fs::create_directories(root_ / "run");
        } else {
            EXPECT_EQ(run.WaitForExit(), 255);
            EXPECT_TRUE(fs::is_empty(root_ / "run"));
        }
    }
}

// True when `window` gets a taskbar button of its own: no owner, or WS_EX_APPWINDOW.
bool HasTaskbarButton(HWND window) {
    return GetWindow(window, GW_OWNER) == nullptr ||
           (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0;
}

// The licence opens as a reader expects: at the top of the text, nothing selected, a
// scroll bar, the focus on Accept (Enter accepts), a taskbar button and the foreground.
TEST_F(DialogUiTest, LicenseOpensAtTheTopAsATopLevelWindow) {
    std::string script = "License=Terms of use\r\n{\r\n";
    for (int i = 1; i <= 120; i++) script += "Clause " + std::to_string(i) + " of the terms.\r\n";
    script += "}\r\n";
    Start(Pack("lic_long.exe", {}, script));
    HWND license = module_process_.WaitForDialog("Terms of use", kLicenseWait);
    ASSERT_NE(license, nullptr);
    HWND text = GetDlgItem(license, 101);
    EXPECT_NE(GetWindowLongA(text, GWL_STYLE) & WS_VSCROLL, 0);
    EXPECT_TRUE(HasTaskbarButton(license));
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == license; }, 5000));
    GUITHREADINFO focus{};
    focus.cbSize = sizeof focus;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(license, nullptr), &focus));
    EXPECT_EQ(focus.hwndFocus, GetDlgItem(license, IDOK));
    DWORD start = 1, end = 2;
    SendMessageA(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, end);
    EXPECT_EQ(SendMessageA(text, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // Enter on the focused default button accepts.
    PostMessageA(GetDlgItem(license, IDOK), WM_KEYDOWN, VK_RETURN, 0);
    PostMessageA(GetDlgItem(license, IDOK), WM_KEYUP, VK_RETURN, 0);
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(module_process_.WaitForExit(), 255);
}

// Questions asked while the start dialog is hidden are windows of their own: the
// TempMode question, and the replace question of a silent run.
TEST_F(DialogUiTest, QuestionsOverAHiddenDialogHaveTaskbarButtons) {
    {
        SCOPED_TRACE("TempMode question");
        ModuleProcess run;
        ASSERT_TRUE(run.Start(Pack("temp.exe", {}, "TempMode=Unpack now?@Setup\r\n"), "", (root_ / "run").string()));
        HWND box = run.WaitForDialog("Setup");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(MessageBoxText(box), "Unpack now?");
        EXPECT_TRUE(HasTaskbarButton(box));
        EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == box; }, 5000));
        Press(box, IDNO);
        EXPECT_EQ(run.WaitForExit(), 255);
    }
    {
        SCOPED_TRACE("replace question of a silent run");
        WriteFile(root_ / "run" / "readme.txt", "old");
        ModuleProcess run;
        ASSERT_TRUE(run.Start(Pack("quiet.exe"), "-s", (root_ / "run").string()));
        HWND question = run.WaitForDialog("Confirm file replace");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(run.WaitForDialog(kStartTitle, 200), nullptr);
        EXPECT_TRUE(HasTaskbarButton(question));
        EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == question; }, 5000));
        Press(question, 108);
        EXPECT_EQ(run.WaitForExit(), 0);
        EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), kReadme);
    }
}

TEST_F(DialogUiTest, PasswordIsAskedOnceForSeveralEntries) {
    PackOptions options;
    options.password = "s3cret";
    Start(Pack("locked.exe", options));
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    HWND prompt = module_process_.WaitForDialog("Enter password");
    ASSERT_NE(prompt, nullptr);
    const std::string entry = WindowText(GetDlgItem(prompt, 102));
    EXPECT_TRUE(entry == "readme.txt" || entry == "docs\\table.csv") << entry;
    ExpectLayout(prompt,
                 {
                     {103, "STATIC", "&Enter password for the encrypted file:", 6, 6, 170, 16},
                     {102, "STATIC", nullptr, 6, 23, 170, 8},
                     {101, "EDIT", "", 6, 33, 170, 12},
                     {1, "BUTTON", "OK", 36, 55, 50, 14},
                     {2, "BUTTON", "Cancel", 96, 55, 50, 14},
                 },
                 183, 75);
    SetText(prompt, 101, "s3cret");
    Press(prompt, IDOK);
    int asked = 1;
    while (module_process_.Running()) {
        HWND again = module_process_.WaitForDialog("Enter password", 500);
        if (again != nullptr && again != prompt) {
            asked++;
            Press(again, IDCANCEL);
        }
    }
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
}

// A wrong password is found at the first encrypted entry and asked again, the label
// saying so; three wrong ones end the run with the password's outcome, never the words of
// a damaged download; a cancel at the second question is a cancel.
TEST_F(DialogUiTest, WrongPasswordAskedAgain) {
    PackOptions options;
    options.password = "s3cret";
    const std::string sfx = Pack("locked.exe", options);
    struct Case {
        const char* what;
        std::vector<const char*> answers;  // typed at each question; null: Cancel
        int exitCode;
        const char* outcome;  // the outcome box's text (null: none expected)
    };
    const Case cases[] = {
        {"a typo, then the password", {"typo", "s3cret"}, 0, nullptr},
        {"three typos", {"a", "b", "c"}, 3,
         "The password is wrong, so the encrypted files were not extracted.\nRun the installation again and type the password exactly"},
        // A cancel shows no error and no outcome: the run just ends.
        {"a typo, then Cancel", {"typo", nullptr}, 255, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        ModuleProcess run;
        ASSERT_TRUE(run.Start(sfx, "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        Press(dialog, IDOK);
        HWND previous = nullptr;
        for (size_t i = 0; i < c.answers.size(); i++) {
            HWND prompt = nullptr;
            ASSERT_TRUE(WaitUntil([&] {
                prompt = run.WaitForDialog("Enter password", 200);
                return prompt != nullptr && prompt != previous;
            }));
            EXPECT_EQ(WindowText(GetDlgItem(prompt, 103)),
                      i == 0 ? "&Enter password for the encrypted file:" : "The password is wrong. Try again.");
            if (c.answers[i] == nullptr) {
                Press(prompt, IDCANCEL);
            } else {
                SetText(prompt, 101, c.answers[i]);
                Press(prompt, IDOK);
            }
            previous = prompt;
        }
        if (c.outcome != nullptr) {
            ConfirmMessage(run, "Error", c.outcome);
            const std::string text = WindowText(GetDlgItem(dialog, 103));
            EXPECT_EQ(Contains(text, "Wrong password for"), c.exitCode == 3) << text;
            for (const char* word : {"CRC failed", "fresh copy", "corrupt"}) EXPECT_FALSE(Contains(text, word)) << text;
            EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), "Close");
            Press(dialog, IDOK);
        }
        EXPECT_EQ(run.WaitForExit(), c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
        } else {
            EXPECT_FALSE(fs::exists(root_ / "run" / "readme.txt"));
            EXPECT_FALSE(fs::exists(root_ / "run" / "docs" / "table.csv"));
        }
    }
}

// A file typed into the next-volume prompt that is another volume of the archive is
// refused at once, the prompt shown again; the right one then goes on.
TEST_F(DialogUiTest, WrongVolumeRefusedAndAskedAgain) {
    const std::string sfx = PackVolumes();
    ASSERT_TRUE(fs::exists(root_ / "multi.part3.kez"));
    MoveVolumesToDisk("multi");
    Start(sfx);
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    HWND prompt = module_process_.WaitForDialog("Next volume is required");
    ASSERT_NE(prompt, nullptr);
    // The third volume offered as the second.
    SetText(prompt, 101, (root_ / "disk" / "multi.part3.kez").string());
    Press(prompt, IDOK);
    HWND again = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        again = module_process_.WaitForDialog("Next volume is required", 200);
        return again != nullptr && again != prompt;
    }));
    const std::string text = WindowText(GetDlgItem(dialog, 103));
    EXPECT_TRUE(Contains(text, (root_ / "disk" / "multi.part3.kez").string() + " is not the next volume of this archive"))
        << text;
    SetText(again, 101, (root_ / "disk" / "multi.part2.kez").string());
    Press(again, IDOK);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
}

// The answers to the replace question: each case names the button pressed at each
// question in turn and what the run folder holds afterwards.
TEST_F(DialogUiTest, ReplaceAnswersAndRename) {
    const std::string table = ReadFile(root_ / "src" / "docs" / "table.csv");
    struct Case {
        const char* what;
        std::vector<int> buttons;  // 110 + rename: handled below
        const char* newName;       // typed into the rename dialog (null: Cancel there)
        int exitCode;
        std::string readme;        // run/readme.txt afterwards
        std::string csv;           // run/docs/table.csv afterwards
        int questions;
    };
    const std::vector<Case> cases = {
        {"yes to each", {108, 108}, nullptr, 0, kReadme, table, 2},
        {"no to each", {109, 109}, nullptr, 0, "old", "old", 2},
        {"yes to all", {111}, nullptr, 0, kReadme, table, 1},
        {"no to all", {112}, nullptr, 0, "old", "old", 1},
        {"cancel", {113}, nullptr, 255, "", "", 1},
        {"rename, then no", {110, 109}, "renamed.txt", 0, "old", "old", 2},
        {"rename cancelled asks again", {110, 109, 109}, nullptr, 0, "old", "old", 3},
    };
    const std::string sfx = Pack("replace.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run" / "docs");
        WriteFile(root_ / "run" / "readme.txt", "old");
        WriteFile(root_ / "run" / "docs" / "table.csv", "old");
        ModuleProcess run;
        ASSERT_TRUE(run.Start(sfx, "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        Press(dialog, IDOK);
        int questions = 0;
        std::string renamedFrom;
        for (int button : c.buttons) {
            HWND question = run.WaitForDialog("Confirm file replace");
            ASSERT_NE(question, nullptr) << "question " << questions;
            questions++;
            const std::string name = WindowText(GetDlgItem(question, 101));
            EXPECT_TRUE(name == "readme.txt" || name == "docs\\table.csv") << name;
            EXPECT_EQ(WindowText(GetDlgItem(question, 104)), "3 bytes");
            const std::string newSize = name == "readme.txt" ? "15 bytes" : std::to_string(table.size()) + " bytes";
            // The new size is grouped by the user's thousands separator.
            std::string grouped = newSize;
            if (table.size() >= 1000 && name != "readme.txt") {
                const std::string digits = std::to_string(table.size());
                grouped = digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3) + " bytes";
            }
            EXPECT_EQ(WindowText(GetDlgItem(question, 105)), grouped);
            EXPECT_EQ(WindowText(GetDlgItem(question, 106)).rfind("modified on ", 0), 0u);
            EXPECT_EQ(WindowText(GetDlgItem(question, 107)).rfind("modified on ", 0), 0u);
            if (questions == 1 && c.buttons.size() == 2 && button == 108) {
                ExpectLayout(question,
                             {
                                 {-1, "STATIC", "The following file already exists", 9, 8, 149, 8},
                                 {101, "STATIC", nullptr, 9, 18, 149, 8},
                                 {-1, "STATIC", "Would you like to replace the existing file", 9, 33, 149, 8},
                                 {102, "STATIC", "", 10, 46, 18, 20, false},
                                 {104, "STATIC", nullptr, 37, 47, 121, 8},
                                 {106, "STATIC", nullptr, 37, 57, 121, 8},
                                 {-1, "STATIC", "with this one ?", 9, 71, 149, 8},
                                 {103, "STATIC", "", 10, 84, 18, 20, false},
                                 {105, "STATIC", nullptr, 37, 85, 121, 8},
                                 {107, "STATIC", nullptr, 37, 95, 121, 8},
                                 {-1, "BUTTON", "", 2, -1, 164, 111},
                                 {108, "BUTTON", "&Yes", 9, 115, 48, 13},
                                 {111, "BUTTON", "Yes to &All", 61, 115, 48, 13},
                                 {110, "BUTTON", "&Rename", 113, 115, 48, 13},
                                 {109, "BUTTON", "&No", 9, 131, 48, 13},
                                 {112, "BUTTON", "No to A&ll", 61, 131, 48, 13},
                                 {113, "BUTTON", "&Cancel", 113, 131, 48, 13},
                             },
                             168, 147);
                // Every text line spanning the dialog is centred; no two buttons touch.
                std::vector<RECT> buttons;
                for (HWND child = GetWindow(question, GW_CHILD); child != nullptr;
                     child = GetWindow(child, GW_HWNDNEXT)) {
                    const LONG style = GetWindowLongA(child, GWL_STYLE);
                    const RECT place = FindControl(question, static_cast<short>(GetDlgCtrlID(child))).pixels;
                    if (ClassOf(child) == "STATIC" && (style & SS_TYPEMASK) != SS_ICON &&
                        (GetDlgCtrlID(child) == 101 || static_cast<short>(GetDlgCtrlID(child)) == -1)) {
                        EXPECT_EQ(style & SS_TYPEMASK, SS_CENTER) << WindowText(child);
                    }
                    if (ClassOf(child) == "BUTTON" && static_cast<short>(GetDlgCtrlID(child)) >= 108)
                        buttons.push_back(place);
                }
                ASSERT_EQ(buttons.size(), 6u);
                for (size_t i = 0; i < buttons.size(); i++) {
                    for (size_t j = i + 1; j < buttons.size(); j++) {
                        RECT grown = buttons[i];
                        InflateRect(&grown, 1, 1);
                        RECT overlap;
                        EXPECT_FALSE(IntersectRect(&overlap, &grown, &buttons[j])) << i << " and " << j;
                    }
                }
            }
            Press(question, button);
            if (button == 110) {
                HWND rename = run.WaitForDialog("Rename");
                ASSERT_NE(rename, nullptr);
                EXPECT_EQ(WindowText(GetDlgItem(rename, 101)), name);
                EXPECT_EQ(WindowText(GetDlgItem(rename, 102)), name);
                if (questions == 1 && c.newName != nullptr) {
                    ExpectLayout(rename,
                                 {
                                     {-1, "BUTTON", "", 3, 2, 153, 67},
                                     {-1, "STATIC", "Rename &file", 6, 11, 145, 8},
                                     {101, "EDIT", nullptr, 6, 22, 145, 12},
                                     {-1, "STATIC", "&to", 6, 38, 145, 8},
                                     {102, "EDIT", nullptr, 6, 49, 145, 12},
                                     {1, "BUTTON", "OK", 22, 74, 50, 14},
                                     {2, "BUTTON", "Cancel", 83, 74, 50, 14},
                                 },
                                 158, 93);
                }
                if (c.newName != nullptr) {
                    renamedFrom = name;
                    const fs::path folder = fs::path(name).parent_path();
                    SetText(rename, 102, (folder / c.newName).string());
                    Press(rename, IDOK);
                } else {
                    Press(rename, IDCANCEL);
                }
            }
        }
        if (c.exitCode == 255) {
            // A cancelled run ends early: the dialog shows Close and waits for it.
            EXPECT_TRUE(WaitUntil([&] { return WindowText(GetDlgItem(dialog, IDOK)) == "Close"; }));
            Press(dialog, IDOK);
        }
        EXPECT_EQ(run.WaitForExit(), c.exitCode);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(run.WaitForDialog("Confirm file replace", 200), nullptr);
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), c.readme);
            EXPECT_EQ(ReadFile(root_ / "run" / "docs" / "table.csv"), c.csv);
        }
        if (!renamedFrom.empty()) {
            const fs::path renamed = root_ / "run" / fs::path(renamedFrom).parent_path() / c.newName;
            EXPECT_EQ(ReadFile(renamed), renamedFrom == "readme.txt" ? std::string(kReadme) : table);
        }
    }
}

// The window that has the keyboard focus in the thread of `dialog`.
HWND FocusOf(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// A long entry path goes through the rename dialog whole: shown whole in both fields,
// the focus in the new-name field, and the file written under exactly the name typed,
// longer than the path it replaces; no file appears under a shortened name.
TEST_F(DialogUiTest, RenameKeepsALongNameWhole) {
    const std::string folder = "Version 2.1.0-beta\\International Language Resources for the Demo Tool";
    std::string leaf = "Translations of the user guide and of the release notes";
    const std::string relative0 = folder + "\\" + leaf + ".txt";
    leaf += std::string(140 - relative0.size(), 'x');
    const std::string relative = folder + "\\" + leaf + ".txt";
    ASSERT_EQ(relative.size(), 140u);
    fs::remove_all(root_ / "src");
    fs::create_directories(root_ / "src" / "Version 2.1.0-beta" / "International Language Resources for the Demo Tool");
    WriteFile(root_ / "src" / relative, "new text\n");
    const std::string sfx = Pack("long.exe");
    fs::create_directories(root_ / "run" / "Version 2.1.0-beta" / "International Language Resources for the Demo Tool");
    WriteFile(root_ / "run" / relative, "old");
    Start(sfx);
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    HWND question = module_process_.WaitForDialog("Confirm file replace");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(question, 101)), relative);
    Press(question, 110);
    HWND rename = module_process_.WaitForDialog("Rename");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(rename, 101)), relative);
    EXPECT_EQ(WindowText(GetDlgItem(rename, 102)), relative);
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(rename) == GetDlgItem(rename, 102); }, 5000))
        << "focus on id " << GetDlgCtrlID(FocusOf(rename));
    const std::string renamed = folder + "\\" + leaf + " (new version).txt";
    SetText(rename, 102, renamed);
    EXPECT_EQ(WindowText(GetDlgItem(rename, 102)), renamed);
    Press(rename, IDOK);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(root_ / "run" / renamed), "new text\n");
    EXPECT_EQ(ReadFile(root_ / "run" / relative), "old");
    // Nothing else in that folder: no file under a cut-off name beside the real ones.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "run")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

TEST_F(DialogUiTest, MissingVolumeAnsweredOrCancelled) {
    const std::string sfx = PackVolumes();
    ASSERT_TRUE(fs::exists(root_ / "multi.part2.kez"));
    MoveVolumesToDisk("multi");
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered" : "cancelled");
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        ModuleProcess run;
        ASSERT_TRUE(run.Start(sfx, "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        Press(dialog, IDOK);
        HWND prompt = run.WaitForDialog("Next volume is required");
        ASSERT_NE(prompt, nullptr);
        const std::string expected = WindowText(GetDlgItem(prompt, 101));
        EXPECT_EQ(expected, (root_ / "multi.part2.kez").string());
        if (answer) {
            ExpectLayout(prompt,
                         {
                             {-1, "BUTTON", "", 6, 4, 182, 107},
                             {-1, "STATIC", "You need to have the following volume to continue extraction:", 13, 14, 168, 16},
                             {101, "EDIT", nullptr, 13, 35, 114, 12},
                             {102, "BUTTON", "&Browse...", 131, 34, 50, 14},
                             {-1, "STATIC",
                              "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction",
                              13, 56, 168, 48},
                             {1, "BUTTON", "OK", 42, 119, 50, 14},
                             {2, "BUTTON", "Cancel", 102, 119, 50, 14},
                         },
                         194, 139);
            // Browse offers the expected name first, then every file.
            Press(prompt, 102);
            HWND chooser = run.WaitForDialog("Next volume");
            ASSERT_NE(chooser, nullptr);
            HWND types = GetDlgItem(chooser, 0x470);  // the file-type box of the open-file dialog
            ASSERT_NE(types, nullptr);
            EXPECT_EQ(SendMessageA(types, CB_GETCOUNT, 0, 0), 2);
            EXPECT_EQ(WindowText(types), "multi.part2.kez");
            SendMessageA(types, CB_SETCURSEL, 1, 0);
            EXPECT_EQ(WindowText(types), "All files");
            Press(chooser, IDCANCEL);
            ASSERT_TRUE(WaitUntil([&] { return !IsWindow(chooser); }));
            EXPECT_EQ(WindowText(GetDlgItem(prompt, 101)), expected);
            SetText(prompt, 101, (root_ / "disk" / "multi.part2.kez").string());
            Press(prompt, IDOK);
            EXPECT_EQ(run.WaitForExit(), 0);
            EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
        } else {
            // Declining the volume is a cancel: the entry cut short is not called damaged.
            Press(prompt, IDCANCEL);
            ConfirmMessage(run, "Error", "Cancelled. Nothing more was extracted");
            const std::string text = WindowText(GetDlgItem(dialog, 103));
            // The volume is named as it was looked for.
            EXPECT_TRUE(Contains(text, "The required volume is absent: ")) << text;
            EXPECT_FALSE(Contains(text, "CRC failed")) << text;
            EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), "Close");
            Press(dialog, IDOK);
            EXPECT_EQ(run.WaitForExit(), 255);
            EXPECT_FALSE(fs::exists(root_ / "run" / "big.txt"));
        }
    }
}

TEST_F(DialogUiTest, CrcErrorTurnsInstallIntoClose) {
    PackOptions options;
    options.method = PackMethod::kStore;
    const std::string sfx = Pack("broken.exe", options);
    std::string bytes = ReadFile(sfx);
    const size_t at = bytes.rfind("row\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    WriteFile(sfx, bytes);
    Start(sfx);
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    ConfirmMessage("Error", "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation");
    EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), "Close");
    EXPECT_TRUE(FindControl(dialog, IDOK).enabled);
    const std::string text = WindowText(GetDlgItem(dialog, 103));
    const size_t line = text.find("CRC failed in docs\\table.csv");
    ASSERT_NE(line, std::string::npos) << text;
    std::printf("%s", Describe(dialog).c_str());
    // The error line is bold dark red, the lines before it are not. The control is of the
    // first rich-edit class, whose positions count CR LF as two characters, as the text
    // read holds them.
    const CharFormat error = RemoteCharFormat(GetDlgItem(dialog, 103), static_cast<int>(line));
    const CharFormat normal = RemoteCharFormat(GetDlgItem(dialog, 103), 0);
    ASSERT_TRUE(error.ok && normal.ok);
    EXPECT_TRUE(error.bold);
    EXPECT_EQ(error.colour, RGB(160, 0, 0));
    EXPECT_FALSE(normal.bold);
    EXPECT_NE(normal.colour, RGB(160, 0, 0));
    Press(dialog, IDOK);
    EXPECT_EQ(module_process_.WaitForExit(), 3);
    EXPECT_FALSE(fs::exists(root_ / "run" / "docs" / "table.csv"));
    EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), kReadme);
}

TEST_F(DialogUiTest, ModuleWithoutArchive) {
    // Started without an archive the dialog says so; Install ends in the general error
    // message and Close ends the run with the warning code. Names and arguments that only
    // look like the silent switch leave the run interactive; the switch itself hides the
    // dialog until the outcome is shown.
    std::string text;
    for (int i = 0; i < 200; i++) text += "plain text, no archive in here\r\n";
    struct Case {
        const char* what;
        std::string name;
        std::string appended;
        std::string arguments;
        bool silent;
    };
    const Case cases[] = {
        {"bare module, no arguments", "plain.exe", "", "", false},
        {"switch-like name and argument", "plain -s dir.exe", "", "-silent", false},
        {"plain file appended, arguments", "with text.exe", text, "x-s \"a -s\" c", false},
        {"silent switch", "plain.exe", "", "-s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path program = root_ / c.name;
        fs::copy_file(module_, program, fs::copy_options::overwrite_existing);
        WriteFile(program, ReadFile(program) + c.appended);
        ModuleProcess run;
        ASSERT_TRUE(run.Start(program.string(), c.arguments, (root_ / "run").string()));
        if (!c.silent) {
            HWND dialog = run.WaitForDialog(kStartTitle);
            ASSERT_NE(dialog, nullptr);
            const std::string info = WindowText(GetDlgItem(dialog, 103));
            EXPECT_TRUE(Contains(info, "The archive is in an unknown format or damaged")) << info;
            Press(dialog, IDOK);
        }
        ConfirmMessage(run, "Error",
                       "Errors encountered while performing the operation\nLook at the information window for more details");
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), "Close");
        Press(dialog, IDOK);
        EXPECT_EQ(run.WaitForExit(), 1);
        EXPECT_TRUE(fs::is_empty(root_ / "run"));
    }
}

std::string Entry(char prefix, const char* qualifier, const char* text, const char* translation) {
    char key[9];
    MessageKey(key, prefix, qualifier, text);
    return std::string(key) + "=\"" + translation + "\"\r\n";
}

TEST_F(DialogUiTest, TranslatedScaledAndMirroredDialogs) {
    const std::string marker = std::string("*") + "*" + std::string("*messages***").substr(0, 11);
    struct Case {
        const char* what;
        std::string entries;
        const char* title;
        const char* install;
        int widthPercent;
        bool rtl;
    };
    const Case cases[] = {
        {"translated and 150 % wide",
         Entry('$', "STARTDLG", "Kalvo self-extracting archive", "Selbstentpackendes Archiv") +
             Entry('$', "STARTDLG", "Install", "Installieren") + Entry('$', "STARTDLG", "", "150*100"),
         "Selbstentpackendes Archiv", "Installieren", 150, false},
        {"right to left", Entry('$', "LTR", "LTR", "RTL"), kStartTitle, "Install", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(root_ / "block.txt", marker + "\r\n" + c.entries);
        PackOptions options;
        options.messageBlock = (root_ / "block.txt").string();
        const std::string sfx = Pack(c.rtl ? "rtl.exe" : "de.exe", options);
        ModuleProcess run;
        ASSERT_TRUE(run.Start(sfx, "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(c.title);
        ASSERT_NE(dialog, nullptr);
        std::printf("%s", Describe(dialog).c_str());
        EXPECT_EQ(WindowText(GetDlgItem(dialog, IDOK)), c.install);
        EXPECT_EQ(WindowText(GetDlgItem(dialog, IDCANCEL)), "Cancel");
        const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
        EXPECT_EQ(mirrored, c.rtl);
        RECT client;
        GetClientRect(dialog, &client);
        const RECT plain = DialogUnitsToPixels(0, 0, 347, 224);
        // The frame is measured one pixel larger than it is, so a scaled dialog comes out
        // a pixel larger each way.
        const int slack = c.widthPercent == 100 ? 0 : 1;
        EXPECT_NEAR(client.right, plain.right * c.widthPercent / 100, slack);
        EXPECT_NEAR(client.bottom, plain.bottom, slack);
        // The Install button grows and moves with the dialog: one pixel of slack each way
        // for the frame the measurement counts.
        const Control install = FindControl(dialog, IDOK);
        const RECT button = DialogUnitsToPixels(211, 207, 60, 14);
        const int width = (button.right - button.left) * c.widthPercent / 100;
        EXPECT_NEAR(install.pixels.right - install.pixels.left, width, c.widthPercent == 100 ? 0 : 2);
        if (!c.rtl) { EXPECT_NEAR(install.pixels.left, button.left * c.widthPercent / 100, 2); }
        EXPECT_NEAR(install.pixels.top, button.top, 2);
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 255);
    }
}

// German texts, longer than the English, are shown whole without any scale entry: the
// password label and the next volume's instruction.
TEST_F(DialogUiTest, LongerTranslationsAreNotCut) {
    const std::string marker = std::string("*") + "*" + std::string("*messages***").substr(0, 11);
    const std::string label = "&Geben Sie das Kennwort f\xfcr die verschl\xfcsselte Datei ein:";
    const std::string instruction =
        "Legen Sie einen Datentr\xe4ger mit diesem Volume ein und klicken Sie auf \"OK\", um es erneut zu "
        "versuchen, oder auf \"Abbrechen\", um das Entpacken abzubrechen";
    const std::string volumeLabel = "Zum Fortsetzen des Entpackens wird folgendes Volume ben\xf6tigt:";
    WriteFile(root_ / "block.txt",
              marker + "\r\n" + Entry('$', "GETPASSWORD1", "&Enter password for the encrypted file:", label.c_str()) +
                  Entry('$', "ASKNEXTVOL",
                        "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break "
                        "extraction",
                        "Legen Sie einen Datentr\xe4ger mit diesem Volume ein und klicken Sie auf \\\"OK\\\", um es "
                        "erneut zu versuchen, oder auf \\\"Abbrechen\\\", um das Entpacken abzubrechen") +
                  Entry('$', "ASKNEXTVOL", "You need to have the following volume to continue extraction:",
                        volumeLabel.c_str()));
    std::string big;
    for (int i = 0; i < 30000; i++) big += "volume data line " + std::to_string(i) + "\n";
    WriteFile(root_ / "src" / "big.txt", big);
    PackOptions options;
    options.messageBlock = (root_ / "block.txt").string();
    options.password = "geheim";
    options.volumeSize = 400000;
    options.method = PackMethod::kStore;
    const std::string sfx = Pack("de.exe", options);
    MoveVolumesToDisk("de");
    Start(sfx);
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    Press(dialog, IDOK);
    // A text fits when its control is as high as the wrapped text needs.
    const auto expectWhole = [](HWND prompt, const std::string& text) {
        for (const Control& c : ReadControls(prompt)) {
            if (c.text != text) continue;
            const int needed = WrappedTextHeight(text, c.pixels.right - c.pixels.left);
            EXPECT_GT(needed, 0);
            EXPECT_LE(needed, c.pixels.bottom - c.pixels.top) << text;
            return;
        }
        ADD_FAILURE() << "no control shows " << text;
    };
    HWND password = module_process_.WaitForDialog("Enter password");
    ASSERT_NE(password, nullptr);
    expectWhole(password, label);
    SetText(password, 101, "geheim");
    Press(password, IDOK);
    HWND volume = module_process_.WaitForDialog("Next volume is required");
    ASSERT_NE(volume, nullptr);
    expectWhole(volume, instruction);
    expectWhole(volume, volumeLabel);
    // Browse stands beside its field, level with it.
    const Control field = FindControl(volume, 101);
    const Control browse = FindControl(volume, 102);
    EXPECT_GT(browse.pixels.left, field.pixels.right);
    EXPECT_LE(browse.pixels.top, field.pixels.top);
    EXPECT_GE(browse.pixels.bottom, field.pixels.bottom);
    // Each further volume is on the other disk.
    while (volume != nullptr) {
        const fs::path expected = WindowText(GetDlgItem(volume, 101));
        SetText(volume, 101, (root_ / "disk" / expected.filename()).string());
        Press(volume, IDOK);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(volume); }));
        volume = module_process_.WaitForDialog("Next volume is required", 3000);
    }
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_EQ(ReadFile(root_ / "run" / "big.txt"), big);
}

// Small things of the start dialog and the replace question: a relative destination is
// shown as the folder it means, and a folder in the way of a file is not offered for
// replacing (Yes could only fail); No keeps it.
TEST_F(DialogUiTest, RelativePathAndAFolderInTheWay) {
    fs::create_directories(root_ / "run" / "DemoTool" / "readme.txt");
    Start(Pack("demo.exe", {}, "Path=.\\DemoTool\r\n"));
    HWND dialog = StartDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 101)), (root_ / "run" / "DemoTool").string());
    Press(dialog, IDOK);
    HWND question = module_process_.WaitForDialog("Confirm file replace");
    ASSERT_NE(question, nullptr);
    EXPECT_FALSE(FindControl(question, 108).enabled);
    EXPECT_FALSE(FindControl(question, 111).enabled);
    for (int id : {109, 110, 112, 113}) EXPECT_TRUE(FindControl(question, id).enabled) << id;
    EXPECT_EQ(SendMessageA(question, DM_GETDEFID, 0, 0), MAKELRESULT(109, DC_HASDEFID));
    Press(question, 109);
    EXPECT_EQ(module_process_.WaitForExit(), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "run" / "DemoTool" / "readme.txt"));
    EXPECT_EQ(ReadFile(root_ / "run" / "DemoTool" / "docs" / "table.csv"), ReadFile(root_ / "src" / "docs" / "table.csv"));
}

// A scaled start dialog, left to right and mirrored: every control on the screen where
// the template puts it (the scaled distance from the left edge, or from the right edge
// when mirrored), none outside the dialog, and the dialog still centred on the screen.
TEST_F(DialogUiTest, ScaledDialogsKeepTheirControlsInPlace) {
    const std::string marker = std::string("*") + "*" + std::string("*messages***").substr(0, 11);
    struct Place {
        int id;  // -1: the labels and the line, matched by their order
        int x, y, width, height;
    };
    // The start dialog's template, in tab order.
    const Place places[] = {{105, 6, 9, 61, 186},  {-1, 75, 147, 84, 8},  {101, 75, 157, 196, -1},
                            {102, 278, 156, 60, 14}, {103, 75, 9, 264, 131}, {-1, 75, 175, 84, 8},
                            {104, 75, 185, 264, 10}, {-1, 0, 201, 349, 1},  {1, 211, 207, 60, 14},
                            {2, 278, 207, 60, 14}};
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        std::string entries = Entry('$', "STARTDLG", "", "150*120");
        if (rtl) entries += Entry('$', "LTR", "LTR", "RTL");
        WriteFile(root_ / "block.txt", marker + "\r\n" + entries);
        PackOptions options;
        options.messageBlock = (root_ / "block.txt").string();
        ModuleProcess run;
        ASSERT_TRUE(run.Start(Pack(rtl ? "rtl_scaled.exe" : "scaled.exe", options), "", (root_ / "run").string()));
        HWND dialog = run.WaitForDialog(kStartTitle);
        ASSERT_NE(dialog, nullptr);
        std::printf("%s", Describe(dialog).c_str());
        WINDOWINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetWindowInfo(dialog, &info));
        const RECT client = info.rcClient;  // on the screen, never mirrored
        RECT work;
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        EXPECT_NEAR((info.rcWindow.left + info.rcWindow.right) / 2, (work.left + work.right) / 2, 2);
        EXPECT_NEAR((info.rcWindow.top + info.rcWindow.bottom) / 2, (work.top + work.bottom) / 2, 2);
        int index = 0;
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            ASSERT_LT(index, 10);
            const Place& p = places[index++];
            SCOPED_TRACE("control " + std::to_string(index - 1) + " id " + std::to_string(p.id));
            EXPECT_EQ(static_cast<short>(GetDlgCtrlID(child)), p.id);
            RECT r;
            GetWindowRect(child, &r);
            const RECT units = DialogUnitsToPixels(p.x, p.y, p.width, p.height < 0 ? 0 : p.height);
            const int x = units.left * 150 / 100;
            const int width = (units.right - units.left) * 150 / 100;
            // Measured from the edge the layout counts from.
            const int fromEdge = rtl ? client.right - r.right : r.left - client.left;
            EXPECT_NEAR(fromEdge, x, 3);
            EXPECT_NEAR(r.top - client.top, units.top * 120 / 100, 3);
            if (p.id != 105 && p.id != -1) { EXPECT_NEAR(r.right - r.left, width, 3); }
            if (p.height > 1 && p.id != 105) {
                EXPECT_NEAR(r.bottom - r.top, (units.bottom - units.top) * 120 / 100, 3);
            }
            // Nothing outside the dialog (the etched line is two units wider than the
            // dialog in the template, and drawn a pixel larger each way).
            const int slack = p.width == 349 ? 8 : 2;
            EXPECT_GE(r.left, client.left - slack);
            EXPECT_LE(r.right, client.right + slack);
            EXPECT_LE(r.bottom, client.bottom + 1);
        }
        EXPECT_EQ(index, 10);
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 255);
    }
}

}  // namespace
}  // namespace kez
