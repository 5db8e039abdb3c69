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
                     {105, "STATIC", "", 6, 9, 61, 186, false},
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
    HWND dialog = module_process_.WaitForDialog("Tool setup 2.0");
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
        HWND license = run.WaitForDialog("Terms of use");
        ASSERT_NE(license, nullptr);
        // The start dialog stays hidden until the licence is answered.
        EXPECT_EQ(run.WaitForDialog(kStartTitle, 300), nullptr);
        ExpectLayout(license,
                     {
                         {102, "STATIC", "", 6, 9, 61, 186, false},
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
                     {-1, "STATIC", "&Enter password for the encrypted file:", 6, 8, 170, 8},
                     {102, "STATIC", nullptr, 6, 16, 170, 8},
                     {101, "EDIT", "", 6, 26, 170, 12},
                     {1, "BUTTON", "OK", 36, 48, 50, 14},
                     {2, "BUTTON", "Cancel", 96, 48, 50, 14},
                 },
                 183, 67);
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
                                 {108, "BUTTON", "&Yes", 9, 115, 50, 13},
                                 {111, "BUTTON", "Yes to &All", 59, 115, 50, 13},
                                 {110, "BUTTON", "&Rename", 109, 115, 50, 13},
                                 {109, "BUTTON", "&No", 9, 128, 50, 13},
                                 {112, "BUTTON", "No to A&ll", 59, 128, 50, 13},
                                 {113, "BUTTON", "&Cancel", 109, 128, 50, 13},
                             },
                             168, 145);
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
                                     {-1, "STATIC", "Rename file", 6, 11, 145, 8},
                                     {101, "EDIT", nullptr, 6, 22, 145, 12},
                                     {-1, "STATIC", "to", 6, 38, 145, 8},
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

TEST_F(DialogUiTest, MissingVolumeAnsweredOrCancelled) {
    std::string big;
    for (int i = 0; i < 60000; i++) big += "volume data line " + std::to_string(i) + "\n";
    WriteFile(root_ / "src" / "big.txt", big);
    PackOptions options;
    options.volumeSize = 400000;
    options.method = PackMethod::kStore;
    const std::string sfx = Pack("multi.exe", options);
    ASSERT_TRUE(fs::exists(root_ / "multi.part2.kez"));
    // Every further volume moves elsewhere, as if on another disk.
    fs::create_directories(root_ / "disk");
    for (const auto& e : fs::directory_iterator(root_)) {
        const std::string leaf = e.path().filename().string();
        if (leaf.rfind("multi.part", 0) == 0) fs::rename(e.path(), root_ / "disk" / leaf);
    }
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
                             {-1, "STATIC", "You need to have the following volume to continue extraction:", 13, 16, 168, 16},
                             {101, "EDIT", nullptr, 13, 53, 168, 12},
                             {102, "BUTTON", "&Browse...", 131, 36, 50, 14},
                             {-1, "STATIC",
                              "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction",
                              13, 82, 168, 24},
                             {1, "BUTTON", "OK", 42, 119, 50, 14},
                             {2, "BUTTON", "Cancel", 102, 119, 50, 14},
                         },
                         194, 139);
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

}  // namespace
}  // namespace kez
