/*
 * Holds the loaded language table in a function-local static behind one mutex, answers texts by
 * number with a fallback to the built-in English, fills %s and %d placeholders, and reads and
 * writes .obl files. An .obl file is one zlib stream holding a header (a name length byte, a
 * 254-byte name block, a 4-byte little-endian text length) followed by CRLF-ended lines.
 * LoadLanguage finds main.obl for Settings.LanguageCode under the root set by SetLanguageRoot, so
 * the root must be set first, or only the built-in texts are used.
 */
#include "core/LangText.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ombrix {

namespace {

constexpr std::size_t NameBlockSize = 254;
// 1 + 254 + 4 = 259 bytes before the text.
constexpr std::size_t HeaderSize = 1 + NameBlockSize + 4;

struct TLangState {
    std::mutex Lock;
    std::vector<std::string> Table;
    bool TableMode = false;
    std::string Root;
};

TLangState& State()
{
    static TLangState state;
    return state;
}

// Language folders come from Windows, where names ignore case; this file
// system does not, so look the name up among the entries. An exact match
// wins; otherwise the first in name order, so the choice is stable.
std::optional<fs::path> FindEntryIgnoringCase(const fs::path& dir, std::string_view name)
{
    std::error_code ec;
    const fs::path exact = dir / std::string(name);
    if (fs::exists(exact, ec))
        return exact;
    std::optional<std::string> best;
    // A directory error ends the scan quietly, which leaves only the exact-match result.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Plain byte order picks among differently cased names: for "En", "EN" beats "en".
        if (EqualsNoCase(entry, name) && (!best || entry < *best))
            best = entry;
    }
    if (!best)
        return std::nullopt;
    return dir / *best;
}

// Whole code first, then its first two characters.
std::optional<fs::path> FindLanguageFile(const std::string& code, const std::string& fileName)
{
    const std::string root = LanguageRoot();
    // An empty root or an unsafe code returns before the disk is touched.
    if (root.empty() || !IsSafeLanguageCode(code))
        return std::nullopt;
    std::vector<std::string> folders{code};
    // Example: "ENG" tries folder "ENG", then "EN".
    if (code.size() > 2)
        folders.push_back(code.substr(0, 2));
    std::error_code ec;
    for (const std::string& folder : folders) {
        const auto dir = FindEntryIgnoringCase(root, folder);
        if (!dir || !fs::is_directory(*dir, ec))
            continue;
        const auto file = FindEntryIgnoringCase(*dir, fileName);
        if (file && fs::is_regular_file(*file, ec))
            return file;
    }
    return std::nullopt;
}

class TInflater {
public:
    explicit TInflater(const std::string& path) : In(path, std::ios::binary)
    {
        // Initialised records that inflateEnd is owed, apart from Ok, which later reads can clear.
        Ok = In.is_open() && inflateInit(&Stream) == Z_OK;
        Initialised = Ok;
    }
    ~TInflater()
    {
        if (Initialised)
            inflateEnd(&Stream);
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Appends exactly count decompressed bytes to out, or fails.
    bool Read(std::string& out, std::size_t count)
    {
        constexpr std::size_t Step = 64 * 1024;
        while (Ok && count > 0) {
            // Grow only as data actually arrives; the header's N is not trusted.
            const std::size_t want = std::min(count, Step);
            const std::size_t old = out.size();
            out.resize(old + want);
            Stream.next_out = reinterpret_cast<Bytef*>(out.data() + old);
            Stream.avail_out = static_cast<uInt>(want);
            while (Ok && Stream.avail_out > 0) {
                if (Stream.avail_in == 0)
                    Fill();
                // Even without new input, inflate may still have output held back.
                const int result = inflate(&Stream, Z_NO_FLUSH);
                if (result == Z_STREAM_END) {
                    // Reaching the end of the stream is only a success when it exactly fills the
                    // requested bytes.
                    Ok = Stream.avail_out == 0;
                    Ended = true;
                    break;
                }
                // Z_BUF_ERROR here means no progress: the input ran out.
                if (result != Z_OK)
                    Ok = false;
            }
            count -= want;
            // After the stream has ended, any further bytes fail: a header promising 1000 bytes
            // over a stream of 500 is refused.
            if (Ended && count > 0)
                Ok = false;
        }
        return Ok;
    }

private:
    void Fill()
    {
        In.read(Buffer, sizeof Buffer);
        const std::streamsize got = In.gcount();
        // At end of file avail_in stays zero, so inflate makes no progress and the read fails.
        if (got <= 0)
            return;
        Stream.next_in = reinterpret_cast<Bytef*>(Buffer);
        Stream.avail_in = static_cast<uInt>(got);
    }

    std::ifstream In;
    z_stream Stream{};
    char Buffer[16 * 1024];
    bool Ok = false;
    bool Initialised = false;
    bool Ended = false;
};

struct THeader {
    std::string Name;
    std::uint32_t TextLength = 0;
};

std::optional<THeader> ReadHeader(TInflater& inflater)
{
    std::string block;
    if (!inflater.Read(block, HeaderSize))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    const std::size_t nameLength = bytes[0];
    if (nameLength > MaxLanguageNameLength)
        return std::nullopt;
    THeader header;
    header.Name = block.substr(1, nameLength);
    const unsigned char* n = bytes + 1 + NameBlockSize;
    // Little-endian: bytes 10 27 00 00 (hex) give 10000.
    header.TextLength = std::uint32_t(n[0]) | std::uint32_t(n[1]) << 8 | std::uint32_t(n[2]) << 16
        | std::uint32_t(n[3]) << 24;
    if (header.TextLength > MaxLanguageTextBytes)
        return std::nullopt;
    return header;
}

} // namespace

std::string LangText(int number)
{
    std::string line;
    {
        TLangState& state = State();
        std::lock_guard lock(state.Lock);
        // With table mode off or the number out of range, line stays empty.
        if (state.TableMode && number >= 0 && static_cast<std::size_t>(number) < state.Table.size())
            line = state.Table[static_cast<std::size_t>(number)];
    }
    // An empty translated line also falls back, so a blank entry never blanks a text.
    if (line.empty())
        return BuiltInText(number);
    return PipeToLines(line);
}

std::string FormatText(std::string_view pattern, std::initializer_list<TLangArg> args)
{
    std::string out;
    out.reserve(pattern.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A '%' as the last character is copied as it is.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        // The letter is matched ignoring case, so "%S" and "%D" work too.
        const char kind = AsciiLower(pattern[i + 1]);
        if (kind == '%') {
            out += '%';
            ++i;
        } else if (kind == 's' || kind == 'd') {
            // Arguments fill placeholders in order: "Page %d" with "3" gives "Page 3"; missing
            // arguments insert nothing and extra ones are ignored.
            if (next != args.end())
                out += (next++)->Text;
            ++i;
        } else {
            // Other sequences such as "%x" keep the '%', and the next pass copies the 'x'.
            out += c;
        }
    }
    return out;
}

std::string PlaceholderKinds(std::string_view pattern)
{
    std::string kinds;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        // A trailing '%' adds '?' so that it differs from a pattern without it.
        if (i + 1 == pattern.size()) {
            kinds += '?';
            break;
        }
        const char kind = AsciiLower(pattern[i + 1]);
        if (kind == 's' || kind == 'd')
            kinds += kind;
        else if (kind != '%')
            kinds += '?';
        // "%%" adds nothing, so "%s%%%d" gives "sd".
        ++i;
    }
    return kinds;
}

std::string LangFormat(int number, std::initializer_list<TLangArg> args)
{
    std::string text = LangText(number);
    const std::string english = BuiltInText(number);
    // A translation whose kinds differ, such as one %s where the English has "ss", is replaced by
    // the English text before formatting.
    if (text != english && PlaceholderKinds(text) != PlaceholderKinds(english)) {
        DebugText("Language text " + std::to_string(number) +
                  " has other placeholders than the English text; the English text is used.");
        text = english;
    }
    return FormatText(text, args);
}

void SetLanguageRoot(const std::string& path)
{
    TLangState& state = State();
    std::lock_guard lock(state.Lock);
    state.Root = path;
}

std::string LanguageRoot()
{
    TLangState& state = State();
    std::lock_guard lock(state.Lock);
    return state.Root;
}

bool IsSafeLanguageCode(std::string_view code)
{
    // An empty code, a slash, a backslash, a NUL or ".." is refused, so the code stays one folder
    // name under the root.
    return !code.empty() && code.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos
        && code.find("..") == std::string_view::npos;
}

bool LoadLanguage()
{
    const std::string code = Settings.LanguageCode;
    std::optional<TLanguageFile> file;
    if (const auto path = FindLanguageFile(code, "main.obl")) {
        file = ReadLanguageFile(path->string());
        if (!file)
            DebugText("The language file " + path->string() + " is unreadable; the built-in texts are used.");
        else
            DebugText("language " + code + ": " + path->string());
    }
    TLangState& state = State();
    {
        std::lock_guard lock(state.Lock);
        // A failed load turns table mode off; the previous Table stays allocated, but LangText
        // ignores it.
        state.TableMode = file.has_value();
        if (file)
            state.Table = std::move(file->Lines);
    }
    if (file)
        Settings.LanguageName = file->Name;
    // Refreshed after the table swap, so it follows the language just loaded (text 181).
    Settings.NoGroupText = LangText(181);
    return file.has_value();
}

void UnloadLanguage()
{
    TLangState& state = State();
    std::lock_guard lock(state.Lock);
    state.TableMode = false;
    state.Table.clear();
    state.Table.shrink_to_fit();
}

bool LoadLanguageFile(const std::string& fileName, std::vector<std::string>& lines)
{
    // The name comes from a plug-in: a plain file name inside the language folder.
    if (fileName.empty() || fileName == "." || fileName == ".."
        || fileName.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return false;
    // ".obl" is appended unless the name already ends with it in any case.
    const std::string name = EndsWithNoCase(fileName, ".obl") ? fileName : fileName + ".obl";
    const auto path = FindLanguageFile(Settings.LanguageCode, name);
    if (!path)
        return false;
    auto file = ReadLanguageFile(path->string());
    if (!file)
        return false;
    Settings.LanguageName = file->Name;
    lines = std::move(file->Lines);
    return true;
}

std::string LanguageList()
{
    std::string list = "English (ENG)\r\n";
    const std::string root = LanguageRoot();
    if (root.empty())
        return list;
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // Only entries of two or three characters, files or folders, are listed.
        if (entry.size() == 2 || entry.size() == 3)
            entries.push_back(std::move(entry));
    }
    // Windows lists its folders in name order; keep that order here.
    std::sort(entries.begin(), entries.end(), LessNoCase);
    for (const std::string& entry : entries) {
        std::string name;
        if (const auto file = FindEntryIgnoringCase(fs::path(root) / entry, "main.obl"))
            name = ReadLanguageName(file->string());
        list += name + " (" + UpperAscii(entry) + ")\r\n";
    }
    return list;
}

std::string ReadLanguageName(const std::string& path)
{
    TInflater inflater(path);
    const auto header = ReadHeader(inflater);
    return header ? header->Name : std::string();
}

std::optional<TLanguageFile> ReadLanguageFile(const std::string& path)
{
    TInflater inflater(path);
    auto header = ReadHeader(inflater);
    if (!header)
        return std::nullopt;
    std::string text;
    if (!inflater.Read(text, header->TextLength))
        return std::nullopt;
    return TLanguageFile{std::move(header->Name), SplitLanguageLines(text)};
}

std::vector<std::string> SplitLanguageLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // "\r\n" counts as one break, and a lone "\r" or "\n" as one each: "a\r\n\nb" gives "a",
        // "", "b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A last line without a break is kept; a final break adds no empty line.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

void WriteLanguageFile(const std::string& path, std::string_view name, const std::vector<std::string>& lines)
{
    // Checked against the same limit that ReadHeader applies when reading.
    if (name.size() > MaxLanguageNameLength)
        throw std::invalid_argument("language name is longer than 254 bytes");
    std::string text;
    for (const std::string& line : lines) {
        // A line break inside a line would split it on reading and shift every later number.
        if (line.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("a line holds a line break");
        text += line;
        text += "\r\n";
    }
    if (text.size() > MaxLanguageTextBytes)
        throw std::invalid_argument("text is longer than the limit of a language file");

    std::string plain(HeaderSize, '\0');
    plain[0] = static_cast<char>(name.size());
    std::copy(name.begin(), name.end(), plain.begin() + 1);
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        plain[1 + NameBlockSize + static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    plain += text;

    // compressBound gives the worst-case size; the buffer is cut to the real size after
    // compressing.
    uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        throw std::runtime_error("cannot compress the language file");
    packed.resize(packedSize);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    out.close();
    // Checked after close, so a failed flush is caught too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace ombrix
