// The message block: its decoding, the entry look-up and translation, the scale and
// layout entries, and the search for the block in a program file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "runtime/texts.h"
#include "sfx/message_block.h"

namespace kez {
namespace {

// Built from pieces, like the program does, so that no test needs the whole marker or
// signature as one literal.
std::string Marker() { return std::string("*") + "*" + std::string("*messages***").substr(0, 11); }
// The signature's four bytes, two of them control characters, mark where an archive starts. The
// load tests put it before or after a block to show that LoadMessageBlock takes a block only when
// it lies ahead of the signature.
std::string Signature() { return std::string("Kez") + "!" + "\x1A" + "\x07"; }

// MessageKey writes eight characters and a terminator into the nine-byte buffer. The std::string
// built from it stops at that terminator, so every key compared below is eight lowercase
// hexadecimal characters.
std::string Key(char prefix, std::string_view qualifier, std::string_view text) {
    char key[9];
    MessageKey(key, prefix, qualifier, text);
    return key;
}

class MessageBlockTest : public ::testing::Test {
protected:
    // Messages() is one block shared by the whole process. It is cleared before each test so the
    // test starts without translations, and cleared again afterwards so no later test sees entries
    // left here.
    void SetUp() override { Messages().Clear(); }
    void TearDown() override {
        Messages().Clear();
        // Only files pushed onto files_ are removed. The result of remove is ignored, so a file
        // that is already gone does not fail the test.
        for (const auto& path : files_) std::filesystem::remove(path);
    }

    // ASSERT_TRUE in this void helper returns only from the helper, not from the calling test. A
    // failed Decode is reported, but the test goes on with whatever the block holds.
    static void UseBlock(MessageBlock& block, const std::string& raw) {
        ASSERT_TRUE(block.Decode(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())));
    }
    static std::string Translated(const MessageBlock& block, std::string_view text,
                                  std::string_view qualifier, char prefix, size_t room = 1024) {
        // The buffer is filled with '#' so that a missing terminator would show. Translate returns
        // the length without the terminator, and the terminator must sit right at that index,
        // inside room; with room 6 the longest result is 5 characters.
        std::string result(room, '#');
        const size_t length = block.Translate(std::span<char>(result.data(), room), text, qualifier, prefix);
        EXPECT_EQ(result[length], '\0');
        return result.substr(0, length);
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        // Files go to the system temporary folder under the given name and are recorded for
        // TearDown. Every test below passes a name of its own.
        const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        files_.push_back(path);
        return path.string();
    }

    std::vector<std::filesystem::path> files_;
};

// The expected strings are fixed values, so any change in how prefix, qualifier and text are
// combined into a key shows up here. An empty qualifier or an empty text still gives a full
// eight-character key.
TEST_F(MessageBlockTest, KeysAreTheCrcOfPrefixQualifierAndText) {
    EXPECT_EQ(Key('s', {}, "Error"), "664abaa4");
    EXPECT_EQ(Key('$', "STARTDLG", ""), "3478d231");
    EXPECT_EQ(Key('$', "LTR", "LTR"), "50a17ae8");
}

TEST_F(MessageBlockTest, DecodingTurnsEscapesAndLineEnds) {
    struct Case {
        std::string raw;
        std::string decoded;
    };
    // Each CR and each LF turns into its own form feed. So the CRLF after l1 becomes two form
    // feeds, while the lone LF and the lone CR each become one.
    const Case cases[] = {
        {"a\\nb\\rc\\td\\\"e\\\\f", "a\nb\rc\td\"e\\f"},
        {"\\x\\0\\", "\\x\\0\\"},  // other backslashes stay, also a last one
        {"l1\r\nl2\nl3\rl4", "l1\f\fl2\fl3\fl4"},
        {"\\\\n", "\\n"},                   // an escaped backslash does not start an escape
        {std::string("ab\0cd", 5), "ab"},  // a zero byte ends the block
        {"\\", "\\"},
    };
    for (const Case& c : cases) {
        MessageBlock block;
        UseBlock(block, c.raw);
        EXPECT_EQ(std::string(block.text()), c.decoded) << c.raw;
    }
    MessageBlock block;
    // Input longer than kMessageBlockLimit is cut to exactly that many characters rather than
    // rejected.
    UseBlock(block, std::string(kMessageBlockLimit + 100, 'a'));
    EXPECT_EQ(block.text().size(), kMessageBlockLimit);
}

TEST_F(MessageBlockTest, TranslateFindsEntriesByExactKey) {
    const std::string error = Key('s', {}, "Error");
    std::string upper = error;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    MessageBlock block;
    // Only a line that begins with a key followed directly by =" is an entry. The marker line and
    // the line starting with ';' are skipped, the key followed by a space is not taken, the
    // uppercase key never matches, and blank lines between entries do no harm.
    UseBlock(block, Marker() + " comment line\r\n" +
                        "; " + Key('s', {}, "Close") + "=\"not an entry\"\r\n" +
                        Key('s', {}, "Close") + " =\"spaced\"\n" +
                        upper + "=\"Upper\"\n\n\n" +
                        error + "=\"Fehler\"\r\n" +
                        Key('$', "STARTDLG", "&Install") + "=\"Say \"hi\" \\\"now\\\"\" trailing\n" +
                        Key('s', {}, "Next volume") + "=\"Zeile\\nzwei\"\n" +
                        Key('s', {}, "bytes") + "=\"no closing quote\n" +
                        Key('s', {}, "All files") + "=\"last line, no line end\"");
    struct Case {
        char prefix;
        std::string_view qualifier;
        std::string_view text;
        std::string expected;
    };
    const Case cases[] = {
        {'s', {}, "Error", "Fehler"},
        {'s', {}, "Close", "Close"},                    // only malformed lines for it
        {'s', {}, "Unknown", "Unknown"},                // no entry
        {'$', "STARTDLG", "&Install", "Say \"hi\" \"now\""},  // the last quote closes
        {'$', "LICENSEDLG", "&Install", "&Install"},    // the qualifier is part of the key
        {'s', {}, "Next volume", "Zeile\nzwei"},
        {'s', {}, "bytes", "no closing quote\f"},       // no quote: the line end stays
        {'s', {}, "All files", "last line, no line end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Translated(block, c.text, c.qualifier, c.prefix), c.expected) << c.text;
    }
    // FindEntry points at the start of the key inside the decoded text. The 8 key characters plus
    // '=' and '"' make the 10 bytes compared.
    ASSERT_NE(block.FindEntry(error), nullptr);
    EXPECT_EQ(std::string(block.FindEntry(error), 10), error + "=\"");
    // A key in uppercase is never found by a look-up, which always uses lowercase.
    MessageBlock upperOnly;
    UseBlock(upperOnly, upper + "=\"Upper\"\n");
    EXPECT_EQ(Translated(upperOnly, "Error", {}, 's'), "Error");
    // Seven of the eight key characters find nothing, so a look-up never matches a key by its
    // prefix alone.
    EXPECT_EQ(block.FindEntry("664abaa"), nullptr);
}

TEST_F(MessageBlockTest, TranslateNeverWritesPastItsBuffer) {
    MessageBlock block;
    UseBlock(block, Key('s', {}, "Error") + "=\"Fehlermeldung\"\n");
    // Room for 5 characters: the translation is cut and has no closing quote inside.
    EXPECT_EQ(Translated(block, "Error", {}, 's', 6), "Fehle");
    // A text with no entry is copied under the same limit: "Untranslated" in room 6 becomes its
    // first 5 characters.
    EXPECT_EQ(Translated(block, "Untranslated", {}, 's', 6), "Untra");
    // With room 1 only the terminator fits, so the result is empty.
    EXPECT_EQ(Translated(block, "Error", {}, 's', 1), "");
    // The result may be the text's own buffer, with and without an entry.
    for (const char* text : {"Error", "Untranslated"}) {
        char buffer[64];
        std::strcpy(buffer, text);
        // Translating in place must work both when the entry's text is written over the input and
        // when the input is left as it is.
        block.Translate(buffer, buffer, {}, 's');
        EXPECT_STREQ(buffer, std::strcmp(text, "Error") == 0 ? "Fehlermeldung" : text);
    }
    MessageBlock empty;
    // A block that never decoded anything translates nothing and hands the text back unchanged.
    EXPECT_EQ(Translated(empty, "Error", {}, 's'), "Error");
}

TEST_F(MessageBlockTest, DialogScaleReadsTheScaleEntry) {
    struct Case {
        const char* entry;  // null: no entry
        int32_t horizontal;
        int32_t vertical;
        bool scaled;
    };
    // In these cases scaled() is false where both factors are 100 and true otherwise, even for 0
    // by 0. Each side is read from its leading digits, and a value past INT32_MAX stops at
    // INT32_MAX.
    const Case cases[] = {
        {nullptr, 100, 100, false},
        {"150*100", 150, 100, true},
        {"120*110", 120, 110, true},
        {"100*100", 100, 100, false},
        {"90", 100, 100, false},        // no "*": not a scale
        {"*", 0, 0, true},
        {"1x5*7y", 1, 7, true},          // digits are read while they last
        {"+50*-60", 0, 0, true},         // no sign
        {"99999999999*100", INT32_MAX, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "none");
        Messages().Clear();
        if (c.entry != nullptr) {
            // The scale entry for a dialog is keyed with prefix '$', the dialog's name as the
            // qualifier and an empty text.
            UseBlock(Messages(), Key('$', "STARTDLG", "") + "=\"" + c.entry + "\"\n");
        }
        const DialogScaleFactors factors = DialogScale("STARTDLG");
        EXPECT_EQ(factors.horizontal, c.horizontal);
        EXPECT_EQ(factors.vertical, c.vertical);
        EXPECT_EQ(factors.scaled(), c.scaled);
        // Other dialogs are not touched.
        EXPECT_FALSE(DialogScale("LICENSEDLG").scaled());
    }
}

TEST_F(MessageBlockTest, LayoutIsRightToLeftOnlyForExactlyRtl) {
    struct Case {
        const char* entry;
        bool rtl;
    };
    // Only the exact text RTL sets rtl. Lowercase, a trailing space, LTR and no entry at all each
    // leave it false.
    const Case cases[] = {{nullptr, false}, {"RTL", true}, {"LTR", false}, {"RTL ", false}, {"rtl", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "none");
        Messages().Clear();
        if (c.entry != nullptr) {
            // The layout entry uses the key with prefix '$' and LTR as both qualifier and text.
            UseBlock(Messages(), Key('$', "LTR", "LTR") + "=\"" + c.entry + "\"\n");
        }
        // DetectLayout reads the shared Messages() block and stores its answer in Messages().rtl,
        // so it must run after the block is decoded.
        DetectLayout();
        EXPECT_EQ(Messages().rtl, c.rtl);
    }
}

// A program file: `before` filler bytes, then the block (with its marker), then `after`.
std::string ProgramFile(size_t markerOffset, const std::string& block, const std::string& tail = {}) {
    // The marker is followed by CRLF and then the block, so the filler 'M' bytes set the marker's
    // offset exactly. For example, ProgramFile(8180, ...) puts the marker at offset 8180.
    std::string file(markerOffset, 'M');
    return file + Marker() + "\r\n" + block + tail;
}

TEST_F(MessageBlockTest, LoadFindsTheBlockInFrontOfTheArchiveOnly) {
    const std::string entry = Key('s', {}, "Error") + "=\"Fehler\"\r\n";
    struct Case {
        const char* what;
        std::string content;
        bool found;
    };
    // 8180 plus the marker's 13 bytes reaches 8193, so the marker spans offset 8192. 523264 is
    // 1024 bytes short of 512 KiB and is the last start the scan accepts; one byte later the
    // marker is missed. A signature ahead of the marker stops the search, while one behind the
    // block does not.
    const Case cases[] = {
        {"at the start", ProgramFile(0, entry), true},
        {"across two reads", ProgramFile(8180, entry), true},
        {"last offset of the scan", ProgramFile(523264, entry), true},
        {"beyond the scan", ProgramFile(523265, entry), false},
        {"after the signature", std::string(100, 'M') + Signature() + ProgramFile(100, entry), false},
        {"signature after the block", ProgramFile(100, entry, Signature() + "archive"), true},
        {"no block", std::string(20000, 'M'), false},
        {"too short to scan", Marker().substr(0, 13), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteFile("kez_message_block_" + std::to_string(n++) + ".bin", c.content);
        Messages().Clear();
        // LoadMessageBlock reports nothing directly, so the outcome is read back through a
        // translation and through empty().
        LoadMessageBlock(path.c_str());
        char result[256];
        Messages().Translate(result, "Error", {}, 's');
        EXPECT_STREQ(result, c.found ? "Fehler" : "Error");
        EXPECT_EQ(Messages().empty(), !c.found);
        if (c.found) {
            // A found block keeps its marker: the decoded text begins with those 13 characters,
            // not with the first entry.
            EXPECT_EQ(Messages().text().substr(0, 13), Marker());
        }
    }
    Messages().Clear();
    // A path that does not exist leaves the block empty instead of failing.
    LoadMessageBlock((std::filesystem::temp_directory_path() / "kez_no_such_file.bin").string().c_str());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MessageBlockTest, LoadTakesOnlyTheFirst64KiBOfTheBlock) {
    const std::string early = Key('s', {}, "Error") + "=\"Fehler\"\n";
    const std::string late = Key('s', {}, "Close") + "=\"Schliessen\"\n";
    const std::string filler(kMessageBlockLimit, ' ');
    // The filler alone is kMessageBlockLimit bytes. So the early entry lies inside the first
    // kMessageBlockLimit characters taken from the marker on, and the late one lies wholly past
    // them.
    const std::string path = WriteFile("kez_message_block_long.bin", ProgramFile(50, early + filler + late));
    LoadMessageBlock(path.c_str());
    EXPECT_EQ(Messages().text().size(), kMessageBlockLimit);
    char result[256];
    Messages().Translate(result, "Error", {}, 's');
    EXPECT_STREQ(result, "Fehler");
    Messages().Translate(result, "Close", {}, 's');
    // Close has no entry left after the cut, so its text comes back untranslated.
    EXPECT_STREQ(result, "Close");
}

TEST_F(MessageBlockTest, BareNameIsLookedUpBesideTheProgram) {
    char program[1024];
    // ModuleFileName returns the length of the running test program's path, with 0 meaning
    // failure. The file is put in that program's folder.
    ASSERT_GT(ModuleFileName(program), 0u);
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    const std::string name = "kez_message_block_beside.bin";
    const std::string content = ProgramFile(0, Key('s', {}, "Error") + "=\"Fehler\"\n");
    std::ofstream(folder / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    files_.push_back(folder / name);
    // Only the bare name is passed and the current folder is not changed, so getting Fehler back
    // shows the name was resolved against the program's folder.
    LoadMessageBlock(name.c_str());
    char result[256];
    Messages().Translate(result, "Error", {}, 's');
    EXPECT_STREQ(result, "Fehler");
}

// The program's texts through the block, as start-up installs it for LoadText.
class ProgramTextsTest : public MessageBlockTest {
protected:
    void SetUp() override {
        MessageBlockTest::SetUp();
        // SetTextTranslator returns the translator it replaces, so TearDown can put it back.
        // TearDown restores it before the base class clears the block.
        previous_ = SetTextTranslator(TranslateProgramText);
    }
    void TearDown() override {
        SetTextTranslator(previous_);
        MessageBlockTest::TearDown();
    }
    static std::string English(uint32_t id) {
        char text[kTextBufferSize];
        // EnglishText writes the built-in text for an id into a buffer of kTextBufferSize. The key
        // of that text is what a block entry must use to translate it.
        EnglishText(id, text);
        return text;
    }

private:
    TextTranslator previous_ = nullptr;
};

struct TranslationCase {
    uint32_t id;
    std::string translation;  // as written in the block
    std::string expected;
};

TEST_F(ProgramTextsTest, TranslationsAreUsedOnlyWithTheSameConversions) {
    // A translation is kept only when its % conversions match those of the English text. %% counts
    // as a literal; an added %s or %n, a lone trailing %, a %d in place of %s, or a dropped %s
    // each make a mismatch.
    const TranslationCase cases[] = {
        {126, "Fehler", "Fehler"},
        {109, "Kann %s nicht \\\"offnen", "Kann %s nicht \"offnen"},
        {127, "Fehler\\nSiehe Fenster", "Fehler\nSiehe Fenster"},
        {118, "100%% kaputt", "100%% kaputt"},
        // Conversions that differ from the English text: the English text is kept.
        {109, "Kann %s %s nicht", "Cannot open %s"},
        {109, "Kann %d nicht", "Cannot open %s"},
        {109, "Kann nicht", "Cannot open %s"},
        {109, "Kann %n nicht %s", "Cannot open %s"},
        {118, "Fehler %s", "File close error"},
        {118, "Fehler %", "File close error"},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.translation);
        // Each case replaces the whole block, so only one translation is present at a time. Its
        // key is built from the English text of the id, which is the entry TranslateProgramText is
        // expected to find.
        UseBlock(Messages(), Marker() + "\r\n" + Key('s', {}, English(c.id)) + "=\"" + c.translation + "\"\r\n");
        EXPECT_EQ(std::string(LoadText(static_cast<TextId>(c.id))), c.expected);
    }
}

TEST_F(ProgramTextsTest, LongTranslationIsCutToTheTextBuffer) {
    const std::string longText(400, 'x');
    // The Close entry has neither a closing quote nor a line end, so it runs to the end of the
    // block.
    UseBlock(Messages(), Key('s', {}, "Error") + "=\"" + longText + "\"\n" + Key('s', {}, "Close") + "=\"" + longText);
    // A line longer than the buffer is cut at 255 characters; it has no closing quote
    // inside them, so all 255 stay.
    EXPECT_EQ(std::string(LoadText(kTextErrorCaption)), std::string(255, 'x'));
    // The last line of the block: at most 255 characters as well.
    EXPECT_EQ(std::string(LoadText(kTextClose)), std::string(255, 'x'));
}

}  // namespace
}  // namespace kez
