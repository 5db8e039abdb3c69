// The script in the archive comment: its line and field syntax, %NAME% expansion, text
// blocks, and the 13 commands carried out in the phase of the run they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "sfx/post_actions.h"

namespace kez {

// Size of a text block read below a Text or License line (65535 characters and a zero).
inline constexpr size_t kTextBlockSize = 65536;

// The points of the run at which the script is read again; each command acts only in
// its own phases.
enum ScriptPhase : int {
    PhaseDialog = 0,
    PhaseTemp = 1,
    PhaseDelete = 2,
    PhaseLicense = 3,
    PhaseSetup = 4,
    PhasePresetup = 5,
    PhaseShortcuts = 6,
    PhaseInit = 7,
};

// The window a script call works on (the start dialog or the licence dialog). A front
// end implements what it can; the defaults do nothing and answer No.
class ScriptWindow {
public:
    virtual ~ScriptWindow() = default;
    // The dialog's title (Title; License with a value).
    virtual void SetTitle(std::string_view title);
    // The destination box shows `path` (Path, TempMode).
    virtual void SetDestination(std::string_view path);
    // Adds a choice to the destination box's list (Path).
    virtual void AddDestinationChoice(std::string_view path);
    // A Yes/No question with the question icon; true only for Yes (TempMode).
    virtual bool AskYesNo(std::string_view question, std::string_view caption);
    // Ends the dialog with `result` (TempMode declined).
    virtual void EndDialog(int result);
    // Hides (true) or shows again (false) the window while a started program runs.
    virtual void HideForProgram(bool hide);
};

// Carries out, in script order, the commands of `script` (a terminated text; null does
// nothing) that act in `phase`. `window` may be null (PhaseSetup).
void RunScript(ScriptWindow* window, const char* script, ScriptPhase phase);

// Reads the line at `position` into `line` (4096 bytes; longer lines are cut, the rest is
// skipped). With `value` (4096 bytes), the first "=" splits the line: `line` keeps the
// keyword part, `value` receives the rest with %NAME% expanded from the environment, and
// `hasEquals` (when given) is set. A line ends at LF, or at CR, after which one more
// character is skipped. Returns the position of the next line, or null when `position`
// is null or at the end of the text.
const char* ReadScriptLine(const char* position, std::span<char, kScriptBufferSize>* value,
                           std::span<char, kScriptBufferSize> line, bool* hasEquals);

// Reads one comma-separated field at `position` into `field` (4096 bytes; cut to fit):
// double quotes group (a doubled quote is a literal one; "" alone is an empty field), a
// comma outside quotes ends the field and the blanks and tabs after it are skipped.
// Returns the position of the next field, the end of the text after the last field, or
// null (with an empty field) when `position` is null or at the end.
const char* SplitField(const char* position, std::span<char, kScriptBufferSize> field);

// Reads the text block that starts at `position` (the line after a Text or License line):
// leading lines beginning with "{" are skipped while nothing was collected, a line
// beginning with "}" or the end of the script ends it; lines are joined with CR LF after
// their trailing blanks are removed. At most 65535 characters are kept.
std::unique_ptr<char[]> ReadTextBlock(const char* position);

// In place: "\\" becomes one backslash and "\n" a line feed; everything else stays.
void UnescapeText(char* text);

// Expands %NAME% from the environment into `out` (always terminated, cut to fit). A
// name that is not set, an empty name ("%%") and an unpaired "%" stay as written.
void ExpandEnvironment(const char* text, std::span<char> out);

}  // namespace kez
