/*
 * Turns the value of --sfx into a module file: a name found in the two-entry table is looked up in
 * folders derived from kezpack's own path, and anything else passes through as a path.
 * ResolveSfxModule reads the program's path and checks for CMakeCache.txt beside it to choose the
 * build-tree or installed layout. It then asks ModuleCandidates for the ordered list and returns
 * the first file that opens. FolderOf and Join work on strings only, cutting and appending at
 * either separator without touching the file system.
 */
#include "kezpack/module_lookup.h"

#include <array>
#include <cstdio>

#include "platform/process.h"

// Where an installation keeps the modules, relative to the folder of kezpack; the build
// passes the value that matches its install rules.
#ifndef KEZ_MODULE_DIR_FROM_BIN
#define KEZ_MODULE_DIR_FROM_BIN "../lib/kezsfx"
#endif

namespace kez {

namespace {

// The names are distinct, so the linear search in FindNamedModule finds at most one entry and the
// table order does not matter.
constexpr std::array<NamedModule, 2> kNamedModules{{
    {"linux", "kezsfx", "release", "Linux"},
    {"windows", "kezsfx.exe", "win64", "Windows"},
}};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// `dir` followed by the relative path `relative`, with "." and ".." worked out by name
// (the program's own path comes with its links resolved, so that is safe); `separator`
// joins the parts.
std::string Join(std::string dir, std::string_view relative, char separator) {
    // Consumes `relative` one part at a time, and a trailing separator leaves an empty part that
    // is skipped. Example: Join("/usr/bin", "../lib/kezsfx", '/') turns ".." into "/usr", then
    // appends to get "/usr/lib" and "/usr/lib/kezsfx".
    while (!relative.empty()) {
        size_t end = 0;
        while (end < relative.size() && !IsSeparator(relative[end])) end++;
        const std::string_view part = relative.substr(0, end);
        // Drops the part and the separator after it, or only the part when it ran to the end.
        relative.remove_prefix(end < relative.size() ? end + 1 : end);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const size_t cut = dir.find_last_of("/\\");
            // With no separator left in `dir` nothing can be removed, so ".." is kept literally:
            // "." becomes "./..".
            if (cut == std::string::npos) {
                dir += separator;
                dir += "..";
            } else {
                // The root stays: "/bin/.." is "/".
                dir.resize(cut == 0 ? 1 : cut);
            }
            continue;
        }
        // A separator is added only when `dir` does not already end in one, so "/" plus "bin"
        // gives "/bin", not "//bin".
        if (!dir.empty() && !IsSeparator(dir.back())) dir += separator;
        dir += part;
    }
    return dir;
}

// Exists here means it can be opened for reading; a file that cannot be opened counts as absent.
bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// Returns the path up to its last separator: "/usr/bin/kezpack" gives "/usr/bin", "/kezpack" keeps
// the root "/", and a bare "kezpack" gives ".".
std::string FolderOf(std::string_view path) {
    size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1])) cut--;
    if (cut == 0) return ".";
    return std::string(path.substr(0, cut > 1 ? cut - 1 : 1));
}

}  // namespace

const NamedModule* FindNamedModule(std::string_view text) {
    for (const NamedModule& module : kNamedModules) {
        if (module.name == text) return &module;
    }
    return nullptr;
}

std::vector<std::string> ModuleCandidates(std::string_view selfPath, bool buildTree, const NamedModule& module,
                                          std::string_view moduleDirFromBin) {
    const std::string dir = FolderOf(selfPath);
    // Candidates follow the separator style of kezpack's own path, switching to backslash as soon
    // as one appears in it.
    const char separator = selfPath.find('\\') != std::string_view::npos ? '\\' : '/';
    const std::string beside = Join(dir, module.file, separator);
    if (buildTree) {
        // Build tree: "/src/build/release/kezpack" with preset win64 gives
        // "/src/build/release/kezsfx.exe" first, then "/src/build/win64/kezsfx.exe".
        const std::string preset = Join(Join(dir, "..", separator), module.preset, separator);
        return {beside, Join(preset, module.file, separator)};
    }
    // Installed: the module folder relative to bin is tried before the folder beside kezpack.
    return {Join(Join(dir, moduleDirFromBin, separator), module.file, separator), beside};
}

bool ResolveSfxModule(std::string_view value, std::string& path, std::string& error) {
    const NamedModule* module = FindNamedModule(value);
    if (module == nullptr) {
        // Not a name, so the value goes through unchecked and whether that file exists is left to
        // the caller.
        path = std::string(value);
        return true;
    }
    std::array<char, 4096> self{};
    // A return of zero means the program's own path is unknown, and without it no candidate can be
    // built.
    if (ModuleFileName(self) == 0) {
        error = "cannot tell where kezpack itself is, so --sfx " + std::string(value) +
                " finds no module; give the module's file instead (--sfx PATH)";
        return false;
    }
    // A CMakeCache.txt beside kezpack selects the build-tree layout, both for the candidates and
    // for the advice in the error.
    const bool buildTree = FileExists(Join(FolderOf(self.data()), "CMakeCache.txt", '/'));
    const std::vector<std::string> candidates = ModuleCandidates(self.data(), buildTree, *module, KEZ_MODULE_DIR_FROM_BIN);
    // The first existing candidate wins, in the order ModuleCandidates gives.
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate)) {
            path = candidate;
            return true;
        }
    }
    // The error lists every candidate tried, then advice that depends on the layout, and always
    // ends with the explicit-path alternative.
    error = "no " + std::string(module->system) + " module for --sfx " + std::string(value) + "; looked for:\n";
    for (const std::string& candidate : candidates) error += "  " + candidate + "\n";
    if (buildTree) {
        error += "Build it with \"cmake --preset " + std::string(module->preset) + " && cmake --build --preset " +
                 std::string(module->preset) + " --target kezsfx\" in the source folder";
    } else {
        error += "Install the kezsfx package (it holds both modules), or install from a build that made it "
                 "(README, \"Install\")";
    }
    error += ", or give the module's file: --sfx PATH";
    return false;
}

}  // namespace kez
