// POSIX backend of the actions around an extraction. Programs are started with
// posix_spawn and their split arguments, never through a shell; trees are removed with
// the *at calls without following links.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_actions.h"
#include "platform/system_path.h"

// Handed to posix_spawn and posix_spawnp below, so each started program receives this process's
// current environment, including anything changed with setenv.
extern char** environ;

namespace kez {
namespace {

// Copies only when the whole text and its terminator fit; otherwise `out` holds an empty text and
// 0 is returned, so 0 also stands for "did not fit". Example: a 5-character text needs out.size()
// of at least 6.
size_t CopyOut(std::string_view text, std::span<char> out) {
    if (out.empty()) return 0;
    if (text.size() >= out.size()) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = 0;
    return text.size();
}

// An unset variable and one set to an empty value both give an empty string, and callers treat
// both as unset.
std::string EnvOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() { return EnvOr("HOME"); }

// $XDG_<kind>_HOME when set to an absolute path, else $HOME/<fallback>.
std::string XdgFolder(const char* variable, const char* fallback) {
    // A relative value is ignored. Example: XDG_CONFIG_HOME="cfg" with HOME=/home/u gives
    // /home/u/.config.
    const std::string value = EnvOr(variable);
    if (!value.empty() && value[0] == '/') return value;
    const std::string home = HomeFolder();
    if (home.empty()) return std::string();
    return home + "/" + fallback;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing folder of `path` with the given permissions.
void MakeFolders(const std::string& path, mode_t mode) {
    // Calls mkdir for each prefix that ends before a '/' and for the whole path, ignoring errors,
    // so folders that already exist pass harmlessly. Example: "/a/b" tries "/a", then "/a/b".
    // Starting at 1 skips an empty prefix before a leading '/'.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), mode);
    }
}

// Removes the entry `name` inside the open folder `dirFd` without following links.
bool RemoveAt(int dirFd, const char* name) {
    struct stat st {};
    // A missing entry counts as removed; any other stat failure is reported.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // fstatat did not follow links, so a link, even one to a folder, is unlinked itself and its
    // target is left alone.
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0;
    // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the fstatat.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder without read permission (read-only attribute): make it usable first.
        fchmodat(dirFd, name, st.st_mode | S_IRWXU, 0);
        return unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
    }
    // Listing a folder and deleting its entries need the owner's read, write and search bits.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, st.st_mode | S_IRWXU);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // All names are collected before any is removed, so readdir never walks a folder that is
    // changing under it.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Child results are not checked; a child left behind makes the final unlinkat of this folder
    // fail, and that failure is returned.
    for (const std::string& child : names) RemoveAt(dirfd(dir), child.c_str());
    closedir(dir);
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// Blanks separate arguments; double quotes group and are dropped.
std::vector<std::string> SplitArguments(const char* text) {
    // Quotes have no escape and an unclosed quote runs to the end. Example: `a "b c" x"y z" ""`
    // gives a, "b c", "xy z" and an empty argument, because a quote alone sets inArg.
    std::vector<std::string> args;
    if (text == nullptr) return args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    for (const char* p = text; *p != 0; p++) {
        if (*p == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += *p;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

// Starts the program; 0, or the system's error number when it could not be started.
int Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath,
          pid_t& pid) {
    // argv[0] is the program text exactly as passed, and the array ends with a null pointer as
    // exec requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The module ignores SIGPIPE and SIGXFSZ for itself; the program starts with the
    // usual dispositions.
    posix_spawnattr_t attributes;
    // Ignored signals stay ignored across exec, so SIGPIPE and SIGXFSZ are put back to their
    // defaults in the child. The setsigdefault set only takes effect together with the
    // POSIX_SPAWN_SETSIGDEF flag.
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp searches PATH for a name without '/'. Both calls return an error number instead
    // of setting errno.
    const int r = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return r;
}

// Quotes an argument of an Exec line of a desktop entry: in double quotes with ", `, $
// and \ escaped, % doubled; then the string escape of the file format doubles every
// backslash again.
std::string DesktopExecArgument(const std::string& arg) {
    // Example: `a"b%` becomes `"a\"b%%"`, then the doubled backslash gives `"a\\"b%%"`.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A value of a desktop entry: line breaks and tabs would end or bend the line.
std::string DesktopValue(const char* text) {
    // A null text gives an empty value. Example: "a<tab>b" becomes the five characters a\tb.
    std::string value;
    for (const char* p = text; p != nullptr && *p != 0; p++) {
        if (*p == '\n') value += "\\n";
        else if (*p == '\r') value += "\\r";
        else if (*p == '\t') value += "\\t";
        else if (*p == '\\') value += "\\\\";
        else value += *p;
    }
    return value;
}

// Example: HOME=/home/u and no XDG_CONFIG_HOME give /home/u/.config/kezsfx/saved-paths; empty when
// neither variable is usable.
std::string SavedPathsFile() {
    const std::string folder = XdgFolder("XDG_CONFIG_HOME", ".config");
    if (folder.empty()) return std::string();
    return folder + "/kezsfx/saved-paths";
}

}  // namespace

size_t CurrentFolder(std::span<char> out) {
    if (out.empty()) return 0;
    // getcwd fails when the path does not fit, and `out` is then left empty.
    if (getcwd(out.data(), out.size()) == nullptr) {
        out[0] = 0;
        return 0;
    }
    return std::strlen(out.data());
}

bool SetCurrentFolder(const char* path) {
    const std::string name = ToSystemPath(path != nullptr ? path : "");
    // An empty name is refused before chdir is tried.
    return !name.empty() && chdir(name.c_str()) == 0;
}

size_t TempFolderPath(std::span<char> out) {
    std::string folder = EnvOr("TMPDIR");
    // TMPDIR must name an existing folder; the result always ends with '/'.
    if (folder.empty() || !IsFolder(folder)) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return CopyOut(folder, out);
}

int CreateFolderExclusive(const char* path) {
    const std::string name = ToSystemPath(path != nullptr ? path : "");
    if (name.empty()) return kCreateFailed;
    // Mode 0700 keeps the new folder to its owner. EEXIST is returned for any existing entry of
    // that name, file or link included, and it is the only failure that gives kNameInUse.
    if (mkdir(name.c_str(), 0700) == 0) return kCreatedNew;
    return errno == EEXIST ? kNameInUse : kCreateFailed;
}

bool RemoveFolderTree(const char* path) {
    const std::string name = ToSystemPath(path != nullptr ? path : "");
    if (name.empty()) return false;
    // The outcome is judged by whether the name still exists, not by RemoveAt's result. lstat sees
    // a dangling link as present, and a path that was already missing reports success.
    RemoveAt(AT_FDCWD, name.c_str());
    struct stat st {};
    return lstat(name.c_str(), &st) != 0;
}

// POSIX has no removal at restart, so the request is refused.
bool DeleteAtRestart(const char*) { return false; }

bool ProgramOthersCanChange(const char* fullName, const char* folder) {
    std::string program = ToSystemPath(fullName);
    std::string base = ToSystemPath(folder);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Only a program strictly below `folder` is examined; any other gives false. Example: folder
    // "/opt/app" with program "/opt/apps/x" fails because program[8] is 's', not '/'.
    if (program.size() <= base.size() + 1 || program.compare(0, base.size(), base) != 0 ||
        (base != "/" && program[base.size()] != '/')) {
        return false;
    }
    const uid_t user = geteuid();
    // Safe means owned by the effective user or by root and, when checkMode is set, without group
    // or other write permission.
    auto safe = [user](const struct stat& st, bool checkMode) {
        return (st.st_uid == user || st.st_uid == 0) && (!checkMode || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
    };
    // The folder itself, then every part below it down to the program.
    size_t end = base.size();
    // Example: folder "/opt/app" and program "/opt/app/bin/x" check "/opt/app", then
    // "/opt/app/bin", then "/opt/app/bin/x". Any part that is missing or unsafe makes the answer
    // true.
    for (;;) {
        const std::string part = program.substr(0, end);
        struct stat st{};
        if (lstat(part.c_str(), &st) != 0) return true;
        if (S_ISLNK(st.st_mode)) {
            // The link's own owner counts, and so does what it leads to.
            if (!safe(st, false) || stat(part.c_str(), &st) != 0 || !safe(st, true)) return true;
        } else if (!safe(st, true)) {
            return true;
        }
        if (end >= program.size()) return false;
        end = program.find('/', end + 1);
        if (end == std::string::npos) end = program.size();
    }
}

ProgramHandle StartProgram(const ProgramRequest& request) {
    ProgramHandle handle;
    if (request.file == nullptr || request.file[0] == 0) return handle;
    const std::string file = ToSystemPath(request.file);
    const std::vector<std::string> args = SplitArguments(request.parameters);
    pid_t pid = 0;
    struct stat st {};
    // An existing regular file the user may execute is started with its split parameters. Anything
    // else that exists is handed to xdg-open, found through PATH, and its parameters are dropped.
    if (stat(file.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) {
            handle.startError = Spawn(file, args, false, pid);
            handle.direct = true;
        } else {
            handle.startError = Spawn("xdg-open", {file}, true, pid);
        }
    } else if (file.find('/') == std::string::npos) {
        handle.startError = Spawn(file, args, true, pid);
        handle.direct = true;
    } else {
        handle.startError = errno;
    }
    // direct tells whether the process started is the requested program itself or xdg-open.
    handle.started = handle.startError == 0;
    if (handle.started) handle.process = pid;
    return handle;
}

// POSIX has no idle state to wait for, so this returns at once.
void WaitForProgramIdle(const ProgramHandle&, uint32_t) {}

// Polls every 10 ms and counts time in sleeps rather than clock time; a limit of 0 checks once.
// True when the program ended or cannot be waited for, false when the limit passed. A signal ends
// it with 128 plus the signal number, so SIGKILL (9) gives 137.
bool WaitForProgramEnd(ProgramHandle& program, uint32_t milliseconds) {
    if (!program.started || program.process <= 0) return true;
    const pid_t pid = static_cast<pid_t>(program.process);
    for (uint32_t waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) program.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) program.exitCode = 128 + WTERMSIG(status);
            return true;
        }
        // Any error other than EINTR means there is no such child to wait for.
        if (r < 0 && errno != EINTR) return true;
        if (waited >= milliseconds) return false;
        SleepMilliseconds(10);
    }
}

// Only forgets the process id: the program keeps running and is not waited for.
void CloseProgram(ProgramHandle& program) { program.process = 0; }

void DiscardOneMessage() {}

void SleepMilliseconds(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so after a signal only the remainder is slept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

size_t ProgramFilesFolder(std::span<char> out) {
    // /opt is used only when writable; otherwise HOME without trailing slashes, with "/" kept, and
    // 0 for an unset HOME.
    if (access("/opt", W_OK) == 0) return CopyOut("/opt", out);
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return CopyOut(home, out);
}

// The file holds one name=value line per entry. Names may not contain '=' or line breaks and
// values may not contain line breaks, so each line reads back unchanged.
bool StoreSavedPath(const char* valueName, const char* path) {
    const std::string file = SavedPathsFile();
    if (file.empty() || valueName == nullptr || path == nullptr) return false;
    const std::string_view name(valueName);
    const std::string_view value(path);
    if (name.empty() || name.find_first_of("=\n\r") != std::string_view::npos ||
        value.find_first_of("\n\r") != std::string_view::npos)
        return false;
    MakeFolders(file.substr(0, file.rfind('/')), 0700);
    std::string content;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        char line[4096];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            const std::string_view l(line);
            // Every old line for this name is dropped, and the new value is appended at the end.
            if (l.size() > name.size() && l.substr(0, name.size()) == name && l[name.size()] == '=')
                continue;  // replaced below
            content += l;
            if (content.back() != '\n') content += '\n';
        }
        std::fclose(in);
    }
    content.append(name).append("=").append(value).append("\n");
    // The content goes into a ".new" file that is then renamed over the old one, so readers see
    // the old file or the new one whole. On failure the temporary file is deleted.
    const std::string temp = file + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The first line with this name whose value fits in `out` is used. A value too long is passed over
// and the search goes on; false when none fits.
bool FetchSavedPath(const char* valueName, std::span<char> out) {
    const std::string file = SavedPathsFile();
    if (file.empty() || valueName == nullptr || out.empty()) return false;
    const std::string_view name(valueName);
    FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, in) != nullptr) {
        std::string_view l(line);
        if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
        if (l.size() > name.size() && l.substr(0, name.size()) == name && l[name.size()] == '=') {
            const std::string_view value = l.substr(name.size() + 1);
            if (value.size() < out.size()) {
                std::memcpy(out.data(), value.data(), value.size());
                out[value.size()] = 0;
                found = true;
            }
        }
    }
    std::fclose(in);
    return found;
}

// Any kind other than the three named ones falls to the desktop folder. XDG_DESKTOP_DIR is taken
// only from the environment and only when absolute.
bool SpecialFolderPath(std::span<char> result, int kind) {
    std::string folder;
    switch (kind) {
    case kFolderPrograms:
    case kFolderStartMenu:
        folder = XdgFolder("XDG_DATA_HOME", ".local/share");
        if (!folder.empty()) folder += "/applications";
        break;
    case kFolderStartup:
        folder = XdgFolder("XDG_CONFIG_HOME", ".config");
        if (!folder.empty()) folder += "/autostart";
        break;
    default:
        folder = EnvOr("XDG_DESKTOP_DIR");
        if (folder.empty() || folder[0] != '/') {
            folder = HomeFolder();
            if (!folder.empty()) folder += "/Desktop";
        }
        break;
    }
    if (folder.empty()) {
        if (!result.empty()) result[0] = 0;
        return false;
    }
    // Also false when the path does not fit in `result`.
    return CopyOut(folder, result) != 0;
}

const char* ShortcutExtension() { return "desktop"; }

bool CreateShortcut(const char* target, const char* link, const char* description,
                    const char* arguments, const char* icon) {
    if (target == nullptr || link == nullptr || target[0] == 0 || link[0] == 0) return false;
    const std::string targetPath = ToSystemPath(target);
    const std::string linkPath = ToSystemPath(link);
    // The entry's Name is the link's file name without its last extension: "/x/Tool.desktop" gives
    // "Tool", while ".hidden" keeps its leading dot.
    std::string name = linkPath.substr(linkPath.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);

    std::string exec = DesktopExecArgument(targetPath);
    for (const std::string& a : SplitArguments(arguments)) exec += " " + DesktopExecArgument(a);
    std::string content = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    content += "Name=" + DesktopValue(name.c_str()) + "\n";
    if (description != nullptr && description[0] != 0)
        content += "Comment=" + DesktopValue(description) + "\n";
    content += "Exec=" + exec + "\n";
    // The target's folder becomes the working folder; a target directly under "/" gets no Path
    // line.
    const size_t slash = targetPath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        content += "Path=" + DesktopValue(targetPath.substr(0, slash).c_str()) + "\n";
    if (icon != nullptr && icon[0] != 0) content += "Icon=" + DesktopValue(ToSystemPath(icon).c_str()) + "\n";

    // O_NOFOLLOW refuses to write through a link at linkPath. Mode 0755 applies only when the file
    // is new, and an existing file is truncated.
    const int fd = open(linkPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return false;
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return written;
}

// POSIX has no folder-change notice to send.
void NotifyFolderChanged(const char*) {}

}  // namespace kez
