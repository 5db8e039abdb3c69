#include "sfx/posix/console_ui.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "crypt/key_derivation.h"
#include "extract/extractor.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/system_path.h"
#include "platform/time_record.h"
#include "runtime/error_state.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"
#include "sfx/sfx_settings.h"
#include "viewer/html_text.h"

namespace kez {
namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kErrorStyle = "\x1b[1;31m";  // bold dark red
constexpr const char* kReset = "\x1b[0m";

// Keys beyond single bytes, as ReadKey returns them.
constexpr int kKeyEof = -1;
constexpr int kKeyLeft = 0x101;
constexpr int kKeyRight = 0x102;
constexpr int kKeyHome = 0x103;
constexpr int kKeyEnd = 0x104;
constexpr int kKeyDelete = 0x105;
constexpr int kKeyEscape = 0x106;
constexpr int kKeyOther = 0x107;
constexpr int kKeyTerminate = 0x108;  // a request to terminate or a hang-up arrived
constexpr int kCtrlA = 1, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlU = 21;

// The limit of a volume name and of a rename answer (the dialogs' fields): a whole
// entry path, so the name written is always the one shown, never a cut-off one.
constexpr size_t kNameLimit = 1023;
constexpr size_t kPasswordLimit = 127;

// The terminal's settings before the first prompt changed them, for the exit paths
// that end the process while a prompt is open.
struct termios savedTerminal;
bool terminalSaved = false;

// Keeps the terminal in the mode a prompt reads keys in (no line buffering, no echo,
// Ctrl-C as a key) and restores it on leaving.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &old_) != 0) return;
        if (!terminalSaved) {
            savedTerminal = old_;
            terminalSaved = true;
        }
        struct termios raw = old_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &old_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    struct termios old_ {};
    bool active_ = false;
};

// A request to terminate (SIGTERM) or a hang-up (SIGHUP) during a run on a terminal: the
// signal's number, 0 while none came. The run ends as after Ctrl-C, and no prompt waits.
volatile sig_atomic_t terminateSignal = 0;
struct sigaction previousHandlers[2];
constexpr int kTerminateSignals[2] = {SIGTERM, SIGHUP};

void OnTerminate(int signal) {
    terminateSignal = signal;
    // The handler set before (the interrupt request that stops the extraction) runs too.
    for (size_t i = 0; i < 2; i++) {
        const auto handler = previousHandlers[i].sa_handler;
        if (kTerminateSignals[i] == signal && handler != SIG_DFL && handler != SIG_IGN) handler(signal);
    }
}

// Without SA_RESTART, so a prompt waiting for a key wakes up; a second signal of the
// same kind ends the process the ordinary way.
void CatchTermination() {
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < 2; i++) sigaction(kTerminateSignals[i], &action, &previousHandlers[i]);
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters (code points) of a UTF-8 text, the columns it takes on the terminal.
size_t Columns(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += IsContinuation(c) ? 0 : 1;
    return n;
}

// The byte position after `columns` characters from `from`.
size_t Advance(std::string_view text, size_t from, size_t columns) {
    size_t i = from;
    while (i < text.size() && columns > 0) {
        i++;
        while (i < text.size() && IsContinuation(text[i])) i++;
        columns--;
    }
    return i;
}

// The dialog texts without their keyboard markers ("&Yes" -> "Yes").
std::string WithoutAmpersand(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '&') out += c;
    }
    return out;
}

// A 32-bit size as the dialogs show it: signed decimal with groups of three.
std::string FormatNumber(uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(value));
    std::string_view d(digits);
    std::string out;
    if (!d.empty() && d[0] == '-') {
        out += '-';
        d.remove_prefix(1);
    }
    for (size_t i = 0; i < d.size(); i++) {
        if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return out;
}

// The console's own texts: the dialog's texts speak of buttons, windows and Windows.
constexpr const char* kDefaultTitle = "kezsfx self-extracting archive";
constexpr const char* kInstructions =
    "Enter the destination folder, or press Enter to keep the one shown (~/ stands for "
    "your home folder; a folder that does not exist is created). Then press i to install "
    "or c to cancel.";
constexpr const char* kOutcomeNotCreated =
    "Some files could not be created; the lines above say why. Make sure the destination "
    "folder is writable and has room, then run this again.";
constexpr const char* kOutcomeCorrupt =
    "Some files are corrupt. Please get a fresh copy of this archive and run it again.";
constexpr const char* kOutcomeErrors = "Errors occurred during extraction; the lines above say which.";
constexpr const char* kOutcomeWarnings = "Extraction finished with warnings; the lines above say which.";

constexpr const char* kOutcomePassword =
    "The password is wrong, so the encrypted files were not extracted. Run this again and type "
    "the password exactly.";

std::string OutcomeFor(int exitCode) {
    if (exitCode == kExitCrc && CurrentRun().OnlyEncryptedFailed()) return kOutcomePassword;
    if (exitCode == kExitUserBreak) return "Cancelled. Nothing more was extracted.";
    if (exitCode == kExitWarning && CurrentRun().archiveWalked) return kOutcomeWarnings;
    return exitCode == kExitCreate ? kOutcomeNotCreated : exitCode == kExitCrc ? kOutcomeCorrupt : kOutcomeErrors;
}

// Names as Linux writes them: inside the program "\" separates folders.
std::string Slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// "~" and "~/..." read as a shell reads them.
std::string ExpandHome(const std::string& path) {
    if (path != "~" && path.rfind("~/", 0) != 0) return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) return path;
    return home + path.substr(1);
}

// What keeps `path` from being used as the destination, with the system's reason, as a
// line like the extraction's own "Cannot create ..." lines; empty when nothing is found.
std::string DestinationProblem(std::string_view shown) {
    std::string path = ToSystemPath(shown);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string name = Slashes(shown);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return "Cannot create folder " + name + ": a file of that name is in the way";
        if (access(path.c_str(), X_OK) != 0) return "Cannot enter folder " + name + ": " + std::strerror(errno);
        return {};
    }
    // The first missing part of the path could not be made: the system says why when
    // asked for it (a file on the way), or the folder above it refuses new entries.
    std::string missing = path;
    int reason = errno;
    for (;;) {
        if (reason != ENOENT) break;
        const size_t slash = missing.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : missing.substr(0, slash);
        if (stat(parent.c_str(), &st) == 0) {
            if (access(parent.c_str(), W_OK | X_OK) != 0) reason = errno;
            break;
        }
        reason = errno;
        if (parent == missing || parent == "/" || parent == ".") break;
        missing = parent;
    }
    return "Cannot create folder " + name + ": " + std::strerror(reason);
}

// 1234567 as "1,234,567" (64-bit, for totals).
struct Grouped {
    char text[32];
};
Grouped GroupDigits(uint64_t value) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    Grouped out{};
    size_t k = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0) out.text[k++] = ',';
        out.text[k++] = digits[i];
    }
    return out;
}

// "1 file" or "2 files", with grouped digits.
std::string Count(uint64_t value, const char* one, const char* many) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %s", GroupDigits(value).text, value == 1 ? one : many);
    return text;
}

std::string FormatTime(const TimeRecord& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

}  // namespace

bool ConsoleIsInteractive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

int RunConsoleSequence() {
    CatchInterrupt();
    CatchTermination();
    int code = 0;
    {
        TerminalUi ui(STDIN_FILENO, STDOUT_FILENO);
        code = RunWholeSequence(ui);
        // A signal that came while a Setup program was awaited is told now.
        ui.Terminating();
    }
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    return terminateSignal != 0 ? kExitUserBreak : code;
}

int RunUnattendedSequence() {
    UnattendedUi ui;
    return RunWholeSequence(ui);
}

void UnattendedUi::AppendInfo(std::string_view text, bool asError) {
    StandardErrorUi::AppendInfo(Slashes(text), asError);
}

std::string UnattendedUi::OutcomeText(int exitCode) { return OutcomeFor(exitCode); }

std::string UnattendedUi::DestinationFailure(std::string_view path) {
    const std::string problem = DestinationProblem(path);
    return problem.empty() ? problem : problem + "\n" + OutcomeFor(kExitCreate);
}

bool UnattendedUi::AskYesNo(std::string_view question, std::string_view) {
    PrintLines();
    Print("The archive asks: " + std::string(question));
    Print("Without a terminal nobody can answer, so the answer is No. Run it on a terminal "
          "to answer, or with -s, which answers Yes.");
    return false;
}

bool UnattendedUi::AskLicense(std::string_view, std::string_view) {
    if (Sfx().acceptLicense) return true;
    PrintLines();
    Print("The archive asks to accept its licence, which cannot be done without a terminal; "
          "nothing was extracted. Use --accept to accept it without being asked, or run it on "
          "a terminal to read it.");
    return false;
}

bool UnattendedUi::AskPassword(std::string_view, std::span<char, 128> password) {
    password[0] = 0;
    // Nobody was asked, so the extractor must not go on to call the password wrong; it
    // says that the entry needs a password (once), this says how to give it.
    CurrentRun().noOneToAsk = true;
    PrintLines();
    Print("Give the password with --password-file FILE, or run the archive on a terminal to type it.");
    return false;
}

bool UnattendedUi::AskNextVolume(std::span<char, 1024> name) {
    PrintLines();
    Print("The next volume \"" + Slashes(name.data()) + "\" is missing, and without a terminal "
          "nobody can be asked for it. Put it beside the archive under that name and run "
          "again.");
    return false;
}

ReplaceAnswer UnattendedUi::AskReplace(std::string_view name, uint32_t, uint32_t) {
    PrintLines();
    Print("\"" + Slashes(name) + "\" already exists, and without a terminal nobody can be "
          "asked whether to replace it, so the run stops here.");
    Print("To answer ahead: --overwrite replaces existing files, --skip-existing keeps them; "
          "or extract into another folder with --target DIR, or run it on a terminal.");
    return ReplaceAnswer::kCancel;
}

bool UnattendedUi::AskRetryWrite(std::string_view fileName) {
    PrintLines();
    Print("Writing \"" + Slashes(fileName) + "\" failed; without a terminal it is not tried "
          "again.");
    return false;
}

namespace {

void PrintLine(FILE* stream, std::string_view text) {
    const std::string shown = VisibleText(text);  // names and texts from the archive are inert
    std::fprintf(stream, "%.*s\n", static_cast<int>(shown.size()), shown.data());
    std::fflush(stream);
}

// The front end of --list and --test: lines on standard output, errors on standard
// error, the questions through a run's user interface.
class CheckFrontEnd final : public FrontEnd, public EntryLister {
public:
    CheckFrontEnd(RunUi& ui, bool test) : ui_(ui), test_(test) {
        // A password given ahead (--password-file) is used as if it had been typed.
        std::memcpy(password_, Sfx().rememberedPassword, sizeof password_);
        password_[sizeof password_ - 1] = 0;
    }
    ~CheckFrontEnd() override { SecureWipe(password_, sizeof password_); }
    CheckFrontEnd(const CheckFrontEnd&) = delete;
    CheckFrontEnd& operator=(const CheckFrontEnd&) = delete;

    void ShowError(std::string_view text) override {
        if (text.empty()) return;
        PrintLine(stderr, Slashes(text));
        CurrentRun().errorCount++;
    }
    void ShowMessage(std::string_view text) override { PrintLine(stdout, Slashes(text)); }
    bool NotifyEntry(std::string_view name, bool skipping) override {
        if (test_ && !skipping) {
            PrintLine(stdout, "Testing " + Slashes(name));
            tested_++;
        }
        PumpMessages();
        return !CurrentRun().cancelled();
    }
    bool AskPassword(std::span<char, 128> password, std::string_view entryName) override {
        if (password_[0] == 0) {
            std::span<char, 128> remembered(password_);
            if (!ui_.AskPassword(entryName, remembered)) {
                SecureWipe(password_, sizeof password_);
                password[0] = 0;
                CurrentRun().cancel = CancelState::kRequested;
                return false;
            }
            password_[sizeof password_ - 1] = 0;
        }
        std::memcpy(password.data(), password_, password.size());
        return password[0] != 0;
    }
    bool AskPasswordAgain(std::span<char, 128> password, std::string_view entryName) override {
        std::span<char, 128> remembered(password_);
        const bool given = ui_.AskPasswordAgain(entryName, remembered);
        password_[sizeof password_ - 1] = 0;
        if (!given) {
            SecureWipe(password_, sizeof password_);
            password[0] = 0;
            if (!CurrentRun().noOneToAsk) CurrentRun().cancel = CancelState::kRequested;
            return false;
        }
        std::memcpy(password.data(), password_, password.size());
        return true;
    }
    bool AskNextVolume(std::span<char, 1024> name) override {
        const bool ok = ui_.AskNextVolume(name);
        name[name.size() - 1] = 0;
        return ok;
    }
    void PumpMessages() override {
        if (InterruptRequested()) CurrentRun().RequestCancel();
    }

    void ListEntry(const EntryListing& entry) override {
        if (listed_ == 0) PrintLine(stdout, "            Size  Modified          Name");
        listed_++;
        char when[32] = "                ";
        if (entry.mtime.year != 0) {
            std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u", entry.mtime.year, entry.mtime.month,
                          entry.mtime.day, entry.mtime.hour, entry.mtime.minute);
        }
        std::string name = Slashes(entry.name);
        if (entry.isFolder) name += '/';
        if (entry.isLink) name += " (symbolic link)";
        if (entry.encrypted) name += " (encrypted)";
        char line[96];
        std::snprintf(line, sizeof line, "%16s  %s  ",
                      entry.isFolder ? "" : GroupDigits(static_cast<uint64_t>(entry.size)).text, when);
        PrintLine(stdout, line + name);
        if (entry.isFolder) {
            folders_++;
        } else {
            files_++;
            bytes_ += static_cast<uint64_t>(entry.size < 0 ? 0 : entry.size);
        }
    }

    uint64_t tested() const { return tested_; }
    std::string Totals() const {
        return Count(files_, "file", "files") + ", " + Count(folders_, "folder", "folders") + ", " +
               Count(bytes_, "byte", "bytes");
    }

private:
    RunUi& ui_;
    bool test_;
    char password_[kPasswordBufferSize] = {};
    uint64_t tested_ = 0;
    uint64_t listed_ = 0;
    uint64_t files_ = 0;
    uint64_t folders_ = 0;
    uint64_t bytes_ = 0;
};

int ListOrTestWith(RunUi& ui, bool test) {
    CheckFrontEnd frontEnd(ui, test);
    FrontEnd* previous = SetFrontEnd(&frontEnd);
    Errors().Reset();
    StartExtraction(Sfx().moduleName, test, test ? nullptr : &frontEnd);
    if (InterruptRequested()) CurrentRun().RequestCancel();
    ErrorState& errors = Errors();
    if (errors.exitCode() == 0 && CurrentRun().cancelled()) errors.Record(kExitUserBreak);
    const int code = errors.exitCode();
    if (!test) {
        PrintLine(stdout, frontEnd.Totals());
    } else if (code == 0) {
        PrintLine(stdout, "All OK: " + Count(frontEnd.tested(), "entry", "entries") + " tested, nothing written.");
    } else {
        PrintLine(stderr, "Errors found (exit code " + std::to_string(code) + "); nothing was written.");
    }
    CurrentRun().cancel = CancelState::kClosed;
    SetFrontEnd(previous);
    return code;
}

}  // namespace

int RunListOrTest(bool test) {
    if (ConsoleIsInteractive()) {
        CatchTermination();
        int code = 0;
        {
            TerminalUi ui(STDIN_FILENO, STDOUT_FILENO);
            code = ListOrTestWith(ui, test);
        }
        if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        return code;
    }
    UnattendedUi ui;
    return ListOrTestWith(ui, test);
}

TerminalUi::TerminalUi(int inputFd, int outputFd) : in_(inputFd), out_(outputFd) {
    const char* term = std::getenv("TERM");
    styled_ = term != nullptr && term[0] != 0 && std::strcmp(term, "dumb") != 0 && isatty(out_) == 1;
    title_ = kDefaultTitle;
    installText_ = "Install";
}

TerminalUi::~TerminalUi() { EndProgress(); }

void TerminalUi::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(out_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void TerminalUi::WriteStyled(std::string_view text, const char* style) {
    // Whatever the text quotes from the archive cannot steer the terminal.
    const std::string shown = VisibleText(text);
    if (styled_ && style != nullptr) {
        std::string s = style;
        s += shown;
        s += kReset;
        Write(s);
    } else {
        Write(shown);
    }
}

int TerminalUi::Width() const {
    struct winsize size {};
    if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

int TerminalUi::Rows() const {
    struct winsize size {};
    if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row >= 5) return size.ws_row;
    return 24;
}

// `text` (lines ended by CR LF, LF or CR) wrapped at blanks to the terminal width.
std::vector<std::string> TerminalUi::WrapLines(std::string_view raw) const {
    const std::string visible = VisibleText(raw);  // escapes count in the width
    const std::string_view text = visible;
    const size_t width = static_cast<size_t>(Width()) - 1;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        do {
            std::string_view piece = line;
            if (Columns(line) > width) {
                const size_t cut = Advance(line, 0, width);
                size_t blank = line.rfind(' ', cut);
                if (blank == std::string_view::npos || blank == 0) blank = cut;
                piece = line.substr(0, blank);
                line.remove_prefix(blank);
                while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
            } else {
                line = {};
            }
            lines.emplace_back(piece);
        } while (!line.empty());
        if (end >= text.size()) break;
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') pos++;
    }
    return lines;
}

// Writes `text` wrapped, each line ended by a new line.
void TerminalUi::WriteWrapped(std::string_view text, const char* style) {
    for (const std::string& line : WrapLines(text)) {
        WriteStyled(line, style);
        Write("\n");
    }
}

void TerminalUi::Page(std::string_view text) {
    const std::vector<std::string> lines = WrapLines(text);
    const size_t rows = static_cast<size_t>(Rows());
    const size_t page = rows > 3 ? rows - 2 : 1;
    size_t shown = 0;
    size_t room = page;
    while (shown < lines.size()) {
        for (; shown < lines.size() && room > 0; shown++, room--) {
            Write(lines[shown]);
            Write("\n");
        }
        if (shown >= lines.size()) break;
        char prompt[128];
        std::snprintf(prompt, sizeof prompt, "-- More (%zu of %zu lines) -- Space: next page, Enter: next line, q: skip --",
                      shown, lines.size());
        int key = 0;
        {
            RawMode raw(in_);
            WriteStyled(prompt, kBold);
            do {
                key = ReadKey();
            } while (key != ' ' && key != '\r' && key != '\n' && key != 'q' && key != 'Q' &&
                     key != kCtrlC && key != kKeyEof && key != kKeyEscape && key != kKeyTerminate);
            Write("\r" + std::string(Columns(prompt), ' ') + "\r");
        }
        if (key == ' ') {
            room = page;
        } else if (key == '\r' || key == '\n') {
            room = 1;
        } else {
            if (key != kKeyTerminate) Write("[... " + std::to_string(lines.size() - shown) + " more lines skipped]\n");
            break;
        }
    }
}

void TerminalUi::ClearProgress() {
    if (!progressDrawn_) return;
    if (styled_) {
        Write("\r\x1b[K");
    } else {
        Write("\r" + std::string(progressWidth_, ' ') + "\r");
    }
    progressDrawn_ = false;
}

void TerminalUi::EndProgress() {
    if (!progressDrawn_) return;
    Write("\n");
    progressDrawn_ = false;
}

void TerminalUi::DrawProgress() {
    const size_t width = static_cast<size_t>(Width());
    const size_t barWidth = width > 30 ? (width > 70 ? 50 : width - 20) : 10;
    const size_t filled = barWidth * percent_ / 100;
    std::string line = "\r[";
    line.append(filled, '#');
    line.append(barWidth - filled, '.');
    char number[16];
    std::snprintf(number, sizeof number, "] %3u%%", percent_);
    line += number;
    progressWidth_ = line.size() - 1;
    Write(line);
    progressDrawn_ = true;
}

// The start screen appears: the title, the text of the information window and the
// lines that arrived while it was hidden.
void TerminalUi::MakeVisible() {
    if (visible_) return;
    visible_ = true;
    Write("\n");
    WriteStyled(title_, kBold);
    Write("\n");
    Write(std::string(Columns(title_) < 79 ? Columns(title_) : 79, '='));
    Write("\n");
    if (!infoText_.empty()) {
        Page(infoText_);
        Write("\n");
    }
    for (const auto& [line, asError] : pending_) WriteWrapped(line, asError ? kErrorStyle : nullptr);
    pending_.clear();
}

void TerminalUi::SetTitle(std::string_view title) { title_.assign(title); }

void TerminalUi::SetDestination(std::string_view path) { destination_ = Slashes(path); }

void TerminalUi::AddDestinationChoice(std::string_view path) { choices_.push_back(Slashes(path)); }

bool TerminalUi::AskYesNo(std::string_view question, std::string_view caption) {
    ClearProgress();
    Write("\n");
    if (!caption.empty()) {
        WriteStyled(caption, kBold);
        Write("\n");
    }
    WriteWrapped(question);
    return Choose("[Y]es  [N]o ? ", "yn", 0) == 0;
}

void TerminalUi::ShowHtml(std::string_view html) {
    infoText_ = HtmlToText(html);
    if (visible_) Page(infoText_);
}

void TerminalUi::ClearInfo() {
    // A terminal keeps what it showed; the lines that follow start on a fresh line.
    infoText_.clear();
    pending_.clear();
    if (visible_) {
        ClearProgress();
        Write("\n");
    }
}

void TerminalUi::AppendInfo(std::string_view text, bool asError) {
    if (Terminating()) return;
    if (!visible_) {
        pending_.emplace_back(Slashes(text), asError);
        return;
    }
    ClearProgress();
    WriteWrapped(Slashes(text), asError ? kErrorStyle : nullptr);
    if (Sfx().extracting) DrawProgress();
}

void TerminalUi::ShowMessageBox(std::string_view text, std::string_view caption) {
    if (Terminating()) return;
    // A message box always shows; the lines it refers to come first.
    MakeVisible();
    EndProgress();
    Write("\n");
    WriteStyled(caption.empty() ? std::string_view("Error") : caption, kErrorStyle);
    Write("\n");
    WriteWrapped(text, kBold);
}

void TerminalUi::SetProgress(uint32_t percent) {
    if (percent > 100) percent = 100;
    if (!visible_) {
        percent_ = percent;
        return;
    }
    if (percent == percent_ && progressDrawn_) return;
    percent_ = percent;
    DrawProgress();
}

void TerminalUi::EnableControls(bool destinationBox, bool, bool) { boxEnabled_ = destinationBox; }

void TerminalUi::SetInstallText(std::string_view text) { installText_.assign(text); }

void TerminalUi::ShowDialog() {
    if (Terminating()) return;
    MakeVisible();
    EndProgress();
}

void TerminalUi::ReadDestination(std::span<char> destination) {
    if (destination.empty()) return;
    const size_t n = std::min(destination_.size(), destination.size() - 1);
    std::memcpy(destination.data(), destination_.data(), n);
    destination[n] = 0;
}

UserAction TerminalUi::WaitForAction() {
    // Ended from outside: nothing is left to show or ask.
    if (Terminating()) return UserAction::kCancel;
    MakeVisible();
    EndProgress();
    if (CurrentRun().finished) {
        Write("\n");
        const std::string prompt = "[" + WithoutAmpersand(installText_) + "] Press Enter ";
        return Choose(prompt, "\r", 0) == 0 ? UserAction::kInstall : UserAction::kCancel;
    }
    if (boxEnabled_) {
        if (!choices_.empty()) {
            Write("Suggested folders:\n");
            for (const std::string& choice : choices_) WriteWrapped("  " + choice);
        }
        if (!AskDestination()) return UserAction::kCancel;
    }
    return Choose("[I]nstall  [C]ancel ? ", "ic", 0) == 0 ? UserAction::kInstall : UserAction::kCancel;
}

bool TerminalUi::AskDestination() {
    // The folder shown is a suggestion that Enter accepts; whatever is typed replaces it
    // (~/ for the home folder; a relative name is taken from the folder the program was
    // started in).
    const std::string suggestion = destination_;
    const std::string label = "Destination folder [" + suggestion + "]";
    const bool fits = Columns(label) + 22 < static_cast<size_t>(Width());
    for (;;) {
        if (!fits) WriteWrapped("Destination folder (Enter keeps it): " + suggestion);
        std::string typed;
        if (EditLine(fits ? label : std::string("Destination folder"), typed, kNameLimit, false) == Edit::kCancel)
            return false;
        std::string path = typed.empty() ? suggestion : ExpandHome(typed);
        if (!path.empty() && path.size() < kPathBufferSize) {
            char full[kPathBufferSize];
            ExpandToFullPath(path.c_str(), full);
            if (full[0] != 0) path = Slashes(full);
        }
        struct stat st {};
        if (!path.empty() && (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) {
            destination_ = path;
            return true;
        }
        WriteWrapped(path.empty() ? std::string("Please enter a folder.")
                                  : "\"" + path + "\" is a file, not a folder. Please enter another destination.",
                     kErrorStyle);
    }
}

std::string TerminalUi::DestinationFailure(std::string_view path) { return DestinationProblem(path); }

bool TerminalUi::Terminating() {
    if (terminateSignal == 0) return false;
    if (!interruptShown_) {
        interruptShown_ = true;
        ClearProgress();
        Write("\nInterrupted\n");
    }
    return true;
}

bool TerminalUi::CancelPressed() { return InterruptRequested(); }

bool TerminalUi::AskLicense(std::string_view title, std::string_view text) {
    if (Terminating()) return false;
    if (Sfx().acceptLicense) {
        WriteWrapped("The licence was accepted with --accept.");
        return true;
    }
    Write("\n");
    const std::string heading = title.empty() ? std::string("License") : std::string(title);
    WriteStyled(heading, kBold);
    Write("\n");
    Write(std::string(Columns(heading) < 79 ? Columns(heading) : 79, '-'));
    Write("\n");
    Page(HtmlToText(text));
    Write("\n");
    return Choose("[A]ccept  [D]ecline ? ", "ad", -1) == 0;
}

bool TerminalUi::AskPassword(std::string_view entryName, std::span<char, 128> password) {
    return AskPasswordUnder("Enter password for the encrypted file:", entryName, password);
}

bool TerminalUi::AskPasswordAgain(std::string_view entryName, std::span<char, 128> password) {
    return AskPasswordUnder(LoadText(kTextPasswordWrongAgain), entryName, password);
}

bool TerminalUi::AskPasswordUnder(std::string_view heading, std::string_view entryName,
                                  std::span<char, 128> password) {
    ClearProgress();
    Write("\n");
    WriteStyled(heading, kBold);
    Write("\n");
    WriteWrapped(Slashes(entryName));
    std::string typed;
    const Edit result = EditLine("Password", typed, kPasswordLimit, true);
    const size_t n = std::min(typed.size(), password.size() - 1);
    std::memcpy(password.data(), typed.data(), n);
    password[n] = 0;
    // The typed text does not outlive the question.
    volatile char* wipe = typed.data();
    for (size_t i = 0; i < typed.size(); i++) wipe[i] = 0;
    if (result == Edit::kCancel) {
        password[0] = 0;
        return false;
    }
    return true;
}

bool TerminalUi::AskNextVolume(std::span<char, 1024> name) {
    ClearProgress();
    Write("\n");
    WriteStyled("Next volume is required", kBold);
    Write("\n");
    WriteWrapped("The extraction goes on with the next volume, which is not there. Put it in "
                 "place and press Enter, or type where it is; Ctrl-C stops the extraction.");
    std::string edited = Slashes(name.data());
    if (EditLine("Volume", edited, kNameLimit, false) == Edit::kCancel) return false;
    edited = ExpandHome(edited);
    const size_t n = std::min(edited.size(), name.size() - 1);
    std::memcpy(name.data(), edited.data(), n);
    name[n] = 0;
    return true;
}

ReplaceAnswer TerminalUi::AskReplace(std::string_view name, uint32_t dosTime, uint32_t size) {
    ClearProgress();
    const std::string shown = Slashes(name);
    Write("\n");
    WriteStyled("Confirm file replace", kBold);
    Write("\n");
    WriteWrapped("The following file already exists");
    WriteWrapped("  " + shown);
    WriteWrapped("Would you like to replace the existing file");
    const std::string bytes = LoadText(kTextBytes);
    const std::string modified = LoadText(kTextModifiedOn);
    struct stat existing {};
    // Names inside the run use "\" between their parts (an entry in a subfolder too).
    const std::string path = ToSystemPath(name);
    const bool found = stat(path.c_str(), &existing) == 0;
    const bool isFolder = found && S_ISDIR(existing.st_mode);
    if (found) {
        if (!isFolder) WriteWrapped("  " + FormatNumber(static_cast<uint32_t>(existing.st_size)) + " " + bytes);
        struct tm local {};
        const time_t when = existing.st_mtime;
        if (localtime_r(&when, &local) != nullptr) {
            TimeRecord t;
            t.year = static_cast<uint32_t>(local.tm_year + 1900);
            t.month = static_cast<uint32_t>(local.tm_mon + 1);
            t.day = static_cast<uint32_t>(local.tm_mday);
            t.hour = static_cast<uint32_t>(local.tm_hour);
            t.minute = static_cast<uint32_t>(local.tm_min);
            WriteWrapped("  " + modified + " " + FormatTime(t));
        }
    }
    WriteWrapped("with this one?");
    if (!(isFolder && size == 0)) WriteWrapped("  " + FormatNumber(size) + " " + bytes);
    TimeRecord newTime;
    UnpackDosTime(newTime, dosTime);
    WriteWrapped("  " + modified + " " + FormatTime(newTime));
    static constexpr ReplaceAnswer kChoices[] = {
        ReplaceAnswer::kYes, ReplaceAnswer::kYesToAll, ReplaceAnswer::kRename,
        ReplaceAnswer::kNo,  ReplaceAnswer::kNoToAll,  ReplaceAnswer::kCancel};
    const int index = Choose("[Y]es  Yes to [A]ll  [R]ename  [N]o  No to A[l]l  [C]ancel ? ", "yarnlc", 0);
    return index < 0 ? ReplaceAnswer::kCancel : kChoices[index];
}

bool TerminalUi::AskRename(std::span<char, 1024> name) {
    Write("\n");
    WriteStyled("Rename", kBold);
    Write("\n");
    WriteWrapped("Rename file");
    WriteWrapped("  " + Slashes(name.data()));
    std::string edited = Slashes(name.data());
    if (EditLine("to", edited, kNameLimit, false) == Edit::kCancel) return false;
    const size_t n = std::min(edited.size(), name.size() - 1);
    std::memcpy(name.data(), edited.data(), n);
    name[n] = 0;
    return true;
}

bool TerminalUi::AskRetryWrite(std::string_view fileName) {
    ClearProgress();
    char text[kTextBufferSize + kPathBufferSize];
    FormatText(text, LoadText(kTextWriteError), {fileName});
    Write("\n");
    WriteStyled(LoadText(kTextErrorCaption), kErrorStyle);
    Write("\n");
    WriteWrapped(Slashes(text), kBold);
    return Choose("[R]etry  [C]ancel ? ", "rc", 0) == 0;
}

std::string TerminalUi::DefaultInstructions() { return kInstructions; }

std::string TerminalUi::OutcomeText(int exitCode) { return OutcomeFor(exitCode); }

void TerminalUi::AnnounceExtraction(std::string_view destination, std::span<const std::string> actions) {
    // Said in every mode, silent ones included, before anything is written or run.
    ClearProgress();
    WriteWrapped("Extracting into " + Slashes(destination));
    for (const std::string& action : actions) WriteWrapped("  " + action);
}

void TerminalUi::ExtractionDone(const ExtractionSummary& summary) {
    if (!visible_ || Terminating()) return;
    // An extraction that went through without an error or a cancel processed every
    // byte, whatever the last progress report had reached: the bar ends full.
    const bool complete = CurrentRun().errorCount == 0 && !CurrentRun().cancelled();
    const int64_t bytes = summary.bytes;
    if (complete) SetProgress(100);
    EndProgress();
    // What was written, each kind on its own, and what was left out.
    std::string line = CurrentRun().cancelled() ? "Cancelled. Extracted " : "Extracted ";
    line += Count(summary.files, "file", "files");
    if (summary.folders > 0) line += ", " + Count(summary.folders, "folder", "folders");
    if (summary.links > 0) line += ", " + Count(summary.links, "link", "links");
    if (summary.skipped > 0) line += std::string(" (") + GroupDigits(summary.skipped).text + " skipped)";
    char rest[96];
    std::snprintf(rest, sizeof rest, ", %s bytes, in %.1f s.", GroupDigits(static_cast<uint64_t>(bytes < 0 ? 0 : bytes)).text,
                  summary.milliseconds / 1000.0);
    line += rest;
    WriteWrapped(line);
}

int TerminalUi::ReadKey() {
    unsigned char c = 0;
    for (;;) {
        // A request to terminate ends every prompt at once (a signal wakes the wait up;
        // the time limit covers one that arrives just before it).
        if (Terminating()) return kKeyTerminate;
        struct pollfd wait {in_, POLLIN, 0};
        const int ready = poll(&wait, 1, 250);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) return kKeyEof;
        if (ready <= 0) continue;
        const ssize_t n = read(in_, &c, 1);
        if (n == 1) break;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return kKeyEof;
    }
    if (c != 0x1b) return c;
    // An escape sequence follows at once; a lone Escape does not.
    struct pollfd p {in_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return kKeyEscape;
    unsigned char next = 0;
    if (read(in_, &next, 1) != 1) return kKeyEscape;
    if (next != '[' && next != 'O') return kKeyOther;
    unsigned char code = 0;
    if (read(in_, &code, 1) != 1) return kKeyOther;
    switch (code) {
    case 'D': return kKeyLeft;
    case 'C': return kKeyRight;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    default: break;
    }
    if (code >= '0' && code <= '9') {
        unsigned char tail = 0;
        while (read(in_, &tail, 1) == 1 && tail != '~') {
        }
        if (code == '1' || code == '7') return kKeyHome;
        if (code == '4' || code == '8') return kKeyEnd;
        if (code == '3') return kKeyDelete;
    }
    return kKeyOther;
}

// Edits `text` on one line after "label: " (hidden: nothing of the text is shown). Keys:
// characters insert, Backspace and Delete remove, Left/Right/Home/End (Ctrl-A, Ctrl-E)
// move, Ctrl-U empties the line, Enter accepts, Ctrl-C (or Ctrl-D on an empty line, or
// the end of the input) cancels. At most `limit` bytes are kept. Only carriage returns,
// blanks and backspaces move the cursor, so a dumb terminal works as well.
TerminalUi::Edit TerminalUi::EditLine(std::string_view label, std::string& text, size_t limit, bool hidden) {
    RawMode raw(in_);
    const std::string prefix = std::string(label) + ": ";
    size_t cursor = text.size();
    size_t drawn = 0;  // columns drawn after the prefix
    size_t scroll = 0; // first character shown
    const auto redraw = [&] {
        const size_t width = static_cast<size_t>(Width()) - 1;
        const size_t field = width > Columns(prefix) + 10 ? width - Columns(prefix) : 10;
        std::string view;
        size_t cursorColumn = 0;
        if (!hidden) {
            const size_t cursorChars = Columns(std::string_view(text).substr(0, cursor));
            if (cursorChars < scroll) scroll = cursorChars;
            if (cursorChars >= scroll + field) scroll = cursorChars - field + 1;
            const size_t from = Advance(text, 0, scroll);
            const size_t to = Advance(text, from, field);
            view = VisibleText(std::string_view(text).substr(from, to - from));
            cursorColumn = cursorChars - scroll;
        }
        std::string line = "\r" + prefix + view;
        const size_t columns = Columns(view);
        if (drawn > columns) line.append(drawn - columns, ' ');
        const size_t end = drawn > columns ? drawn : columns;
        line.append(end - cursorColumn, '\b');
        drawn = columns;
        Write(line);
    };
    redraw();
    for (;;) {
        const int key = ReadKey();
        if (key == '\r' || key == '\n') {
            Write("\n");
            return Edit::kDone;
        }
        if (key == kCtrlC || key == kKeyEof || key == kKeyTerminate || (key == kCtrlD && text.empty())) {
            if (key != kKeyTerminate) Write("\n");
            return Edit::kCancel;
        }
        if (key == 0x7f || key == '\b') {
            if (cursor > 0) {
                size_t from = cursor - 1;
                while (from > 0 && IsContinuation(text[from])) from--;
                text.erase(from, cursor - from);
                cursor = from;
            }
        } else if (key == kKeyDelete || key == kCtrlD) {
            if (cursor < text.size()) text.erase(cursor, Advance(text, cursor, 1) - cursor);
        } else if (key == kKeyLeft) {
            while (cursor > 0) {
                cursor--;
                if (!IsContinuation(text[cursor])) break;
            }
        } else if (key == kKeyRight) {
            cursor = Advance(text, cursor, 1);
        } else if (key == kKeyHome || key == kCtrlA) {
            cursor = 0;
        } else if (key == kKeyEnd || key == kCtrlE) {
            cursor = text.size();
        } else if (key == kCtrlU) {
            text.clear();
            cursor = 0;
        } else if (key >= 0x20 && key < 0x100 && key != 0x7f) {
            if (text.size() < limit) {
                text.insert(cursor, 1, static_cast<char>(key));
                cursor++;
            }
        } else {
            continue;
        }
        redraw();
    }
}

// Shows `prompt` and waits for one of `keys` (letters match in either case; "\r" stands
// for Enter). Enter picks `defaultIndex` when it is not negative. Returns the index of
// the key, or -1 for Ctrl-C, Escape or the end of the input.
int TerminalUi::Choose(std::string_view prompt, std::string_view keys, int defaultIndex) {
    RawMode raw(in_);
    WriteStyled(prompt, kBold);
    for (;;) {
        const int key = ReadKey();
        if (key == kCtrlC || key == kKeyEof || key == kKeyEscape || key == kKeyTerminate) {
            if (key != kKeyTerminate) Write("\n");
            return -1;
        }
        if ((key == '\r' || key == '\n') && defaultIndex >= 0) {
            Write("\n");
            return defaultIndex;
        }
        if (key < 0 || key >= 0x80) continue;
        const char lower = static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
        const size_t at = keys.find(lower == '\n' ? '\r' : lower);
        if (at != std::string_view::npos) {
            Write(std::string(1, static_cast<char>(key == '\r' || key == '\n' ? ' ' : key)) + "\n");
            return static_cast<int>(at);
        }
    }
}

}  // namespace kez
