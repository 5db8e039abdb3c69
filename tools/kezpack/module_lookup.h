// Where kezpack finds the modules named by `--sfx linux` and `--sfx windows`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kez {

// The module a name stands for: its file name and the build preset that makes it.
struct NamedModule {
    std::string_view name;     // "linux" or "windows", as typed after --sfx
    std::string_view file;     // "kezsfx" or "kezsfx.exe"
    std::string_view preset;   // "release" or "win64"
    std::string_view system;   // "Linux" or "Windows", for messages
};

// The module `text` names, or nullptr when `text` is not one of the names (it is then the
// path of a module's file, taken as given).
const NamedModule* FindNamedModule(std::string_view text);

// The files looked at, in order, for `module` by a kezpack whose own file is `selfPath`.
// `buildTree` tells that kezpack runs from a build folder (one holding CMakeCache.txt):
// there the module is beside kezpack, or in the sibling folder of the preset that makes
// it (build/win64/kezsfx.exe for a kezpack in build/release). Otherwise kezpack is
// installed: the module is in `moduleDirFromBin` relative to kezpack's folder
// (../lib/kezsfx for <prefix>/bin/kezpack), or beside kezpack (a folder holding all
// programs, as on Windows). Both kinds of separator are understood in `selfPath`.
std::vector<std::string> ModuleCandidates(std::string_view selfPath, bool buildTree, const NamedModule& module,
                                          std::string_view moduleDirFromBin);

// Resolves the value of --sfx into the module's file: a name is looked up from kezpack's
// own path (the first candidate that exists wins), anything else is returned as it is.
// False when a named module is found nowhere; `error` then says where it looked and how
// to build or install it.
bool ResolveSfxModule(std::string_view value, std::string& path, std::string& error);

}  // namespace kez
