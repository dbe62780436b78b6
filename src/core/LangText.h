#pragma once
// Texts by number: the built-in English table, language files ("*.obl") that
// replace it, and a formatter that fills their placeholders without printf.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

inline constexpr int BuiltInTextCount = 250;
inline constexpr const char* UnknownTextDescriptor = "***unknown message descriptor***";

// Limits that keep a damaged or hostile file from making us allocate much.
inline constexpr std::size_t MaxLanguageNameLength = 254;
inline constexpr std::uint32_t MaxLanguageTextBytes = 4u * 1024 * 1024;

// The English text with that number; never fails.
std::string BuiltInText(int number);

// The text of the loaded language, falling back to the built-in text for a
// missing or empty line; "|" becomes CR LF.
std::string LangText(int number);

// One value for a %s or %d placeholder.
struct TLangArg {
    std::string Text;
    TLangArg(std::string_view text) : Text(text) {}
    TLangArg(const std::string& text) : Text(text) {}
    TLangArg(const char* text) : Text(text ? text : "") {}
    TLangArg(int value) : Text(std::to_string(value)) {}
    TLangArg(long value) : Text(std::to_string(value)) {}
    TLangArg(long long value) : Text(std::to_string(value)) {}
    TLangArg(unsigned value) : Text(std::to_string(value)) {}
    TLangArg(unsigned long value) : Text(std::to_string(value)) {}
    TLangArg(unsigned long long value) : Text(std::to_string(value)) {}
};

// Fills %s and %d in order ("%%" is a percent sign); missing values are
// empty, extra values are ignored, any other "%" sequence is copied as is.
std::string FormatText(std::string_view pattern, std::initializer_list<TLangArg> args);

// The kinds of a pattern's placeholders in order, e.g. "sd"; an unsupported
// "%" sequence shows as "?".
std::string PlaceholderKinds(std::string_view pattern);

// LangText(number) filled by FormatText; a translation whose placeholders
// differ from the English text's is not used.
std::string LangFormat(int number, std::initializer_list<TLangArg> args);

// Folder that holds one folder per language code; empty means none.
void SetLanguageRoot(const std::string& path);
std::string LanguageRoot();

// A code can name a folder only when it has no path separator and no "..".
bool IsSafeLanguageCode(std::string_view code);

// Loads "main.obl" of Settings.LanguageCode; on any failure the built-in
// table answers. Sets LanguageName from the file's header and NoGroupText
// from text 181. True when the file was loaded.
bool LoadLanguage();

// Back to the built-in table, freeing the loaded one.
void UnloadLanguage();

// Loads fileName (".obl" added unless present) of the current language into
// lines; false when it is missing or unreadable.
bool LoadLanguageFile(const std::string& fileName, std::vector<std::string>& lines);

// "English (ENG)" and one "<name> (<CODE>)" line per two- or three-character
// entry of the language root; every line ends with CR LF.
std::string LanguageList();

// The name in a language file's header, or empty.
std::string ReadLanguageName(const std::string& path);

struct TLanguageFile {
    std::string Name;
    std::vector<std::string> Lines;
};

// Reads a whole language file; nothing when it is missing, corrupt,
// truncated or over the limits.
std::optional<TLanguageFile> ReadLanguageFile(const std::string& path);

// Splits text at CR LF, lone CR or lone LF; a break at the very end does not
// start another line.
std::vector<std::string> SplitLanguageLines(std::string_view text);

// Writes a language file; throws std::invalid_argument for a name over 254
// bytes, a line holding CR or LF, or text over the limit, and
// std::runtime_error when the file cannot be written.
void WriteLanguageFile(const std::string& path, std::string_view name, const std::vector<std::string>& lines);

} // namespace ombrix
