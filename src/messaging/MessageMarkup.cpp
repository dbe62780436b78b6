/*
 * Converts between formatted text runs and a small tag markup (b, i, u, and font with size and
 * color) used for message bodies. WriteMarkup walks the runs one character position at a time and
 * writes a tag only when bold, italic, underline or the size and color pair differ from the state
 * already written; font size is written relative to baseSize and text is escaped. ReadMarkup scans
 * markup, recognises only its own tags (in any case) and entities, and builds runs, merging
 * neighbouring text with the same format. PlainText joins the text of the runs.
 */
#include "messaging/MessageMarkup.h"

#include "xml/XmlText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace ombrix {

namespace {

struct TWriterState {
    // Mirrors the tags already written, so that ApplyFormat writes only differences.
    TCharFormat Current;
    bool FontOpen = false;
};

void Switch(std::string& out, bool& state, bool now, const char* on, const char* off)
{
    // A tag is written only when the flag changes.
    if (state == now)
        return;
    out += now ? on : off;
    state = now;
}

void ApplyFormat(std::string& out, TWriterState& st, const TCharFormat& f, int baseSize, TRgb baseColor)
{
    Switch(out, st.Current.Bold, f.Bold, "<b>", "</b>");
    Switch(out, st.Current.Italic, f.Italic, "<i>", "</i>");
    Switch(out, st.Current.Underline, f.Underline, "<u>", "</u>");
    // Size and color share one font tag, so a change in either closes the open font tag and may
    // open a new one.
    if (f.Size == st.Current.Size && f.Color == st.Current.Color)
        return;
    st.Current.Size = f.Size;
    st.Current.Color = f.Color;
    if (st.FontOpen)
        out += "</font>";
    // A font tag is opened only when the format differs from the base, so a return to the base
    // just closes the tag.
    st.FontOpen = f.Size != baseSize || f.Color != baseColor;
    if (st.FontOpen) {
        char tag[64];
        // The size is relative (base 10 and size 12 give size="2"), and the color is the low 24
        // bits as six hex digits.
        std::snprintf(tag, sizeof tag, "<font size=\"%d\" color=\"#%06X\">", f.Size - baseSize,
                      static_cast<unsigned>(f.Color & 0xFFFFFF));
        out += tag;
    }
}

class TRunBuilder {
public:
    // A builder starts at the base size, with color 0 and no bold, italic or underline.
    explicit TRunBuilder(int baseSize) { format.Size = baseSize; }
    void Add(std::string_view text)
    {
        if (text.empty())
            return;
        // A new run starts only when the format differs from the last run; otherwise the text is
        // appended to it.
        if (runs.empty() || !(runs.back().Format == format))
            runs.push_back({std::string(), format});
        runs.back().Text += text;
    }
    TCharFormat format;
    std::vector<TTextRun> runs;
};

bool OwnTag(std::string_view name)
{
    // Names are compared after they are uppercased; any other tag is kept as text.
    static constexpr std::string_view names[] = {"B", "I", "U", "/B", "/I", "/U", "FONT", "/FONT"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// At most 20 characters from start, cut at the first double quote.
std::string AttrValue(const std::string& tag, std::size_t start)
{
    if (start >= tag.size())
        return {};
    std::string v = tag.substr(start, 20);
    if (const auto q = v.find('"'); q != std::string::npos)
        v.resize(q);
    return v;
}

bool ParseInt(std::string_view s, long long& n)
{
    // from_chars does not accept '+', so it is removed first; the whole string must be a number,
    // so "2x" and "" both fail.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

TRgb ParseColor(const std::string& hex)
{
    // Anything other than exactly six hex digits gives color 0.
    if (hex.size() != 6)
        return 0;
    unsigned value = 0;
    const auto r = std::from_chars(hex.data(), hex.data() + 6, value, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + 6)
        return 0;
    return value;
}

} // namespace

std::string WriteMarkup(const std::vector<TTextRun>& runs, int baseSize, TRgb baseColor)
{
    // Each character position, a line break included, first brings the
    // tags up to its format. A break is an empty position: the first of a
    // run of them writes CR, the second LF, the rest nothing, so blank lines
    // fold into one break. Other clients read bodies written this way.
    std::string out;
    TWriterState st;
    st.Current.Size = baseSize;
    st.Current.Color = baseColor;
    // Counts consecutive breaks; any text resets the count.
    int empty = 0;
    for (const TTextRun& run : runs) {
        std::string_view text = run.Text;
        while (!text.empty()) {
            // The format is brought up to date before every position, a break included.
            ApplyFormat(out, st, run.Format, baseSize, baseColor);
            if (text.front() == '\n') {
                // For example, "a\n\n\nb" is written as "a\r\nb".
                if (++empty == 1)
                    out += '\r';
                else if (empty == 2)
                    out += '\n';
                text.remove_prefix(1);
                continue;
            }
            // The text up to the next break is escaped in one step.
            const std::size_t end = std::min(text.find('\n'), text.size());
            out += XmlEscape(text.substr(0, end));
            empty = 0;
            text.remove_prefix(end);
        }
    }
    if (st.FontOpen)
        out += "</font>";
    // A lone CR as the second character goes (a one-character first line
    // then runs on into the second, as other clients write it too).
    if (out.size() > 2 && out[1] == '\r' && out[2] != '\n')
        out.erase(1, 1);
    return out;
}

std::vector<TTextRun> ReadMarkup(std::string_view text, int baseSize)
{
    TRunBuilder b(baseSize);
    // A closing font tag restores the color saved by the last font tag that had COLOR, and always
    // resets the size to baseSize.
    TRgb savedColor = 0;
    int savedSize = baseSize;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<') {
            const std::size_t close = text.find('>', i + 1);
            if (close != std::string_view::npos) {
                std::string tag(text.substr(i + 1, close - i - 1));
                // Only the copy of the tag is changed: uppercasing and turning single quotes into
                // double quotes let attributes match whatever case and quote style they use.
                for (char& ch : tag) {
                    if (ch >= 'a' && ch <= 'z')
                        ch = static_cast<char>(ch - 32);
                    else if (ch == '\'')
                        ch = '"';
                }
                // The name runs up to the first space.
                const std::string name = tag.substr(0, tag.find(' '));
                if (OwnTag(name)) {
                    if (name == "B" || name == "/B")
                        b.format.Bold = name == "B";
                    else if (name == "I" || name == "/I")
                        b.format.Italic = name == "I";
                    else if (name == "U" || name == "/U")
                        b.format.Underline = name == "U";
                    else if (name == "FONT") {
                        // p + 8 skips COLOR=" and the '#', so COLOR="#FF0000" gives "FF0000".
                        if (const auto p = tag.find("COLOR="); p != std::string::npos) {
                            savedColor = b.format.Color;
                            b.format.Color = ParseColor(AttrValue(tag, p + 8));
                        }
                        // p + 6 skips SIZE=", so size="2" gives base + 2, clamped to the markup
                        // limits; a value that cannot be parsed keeps the base size.
                        if (const auto p = tag.find("SIZE="); p != std::string::npos) {
                            savedSize = baseSize;
                            long long n = 0;
                            const long long size = ParseInt(AttrValue(tag, p + 6), n) ? baseSize + n : baseSize;
                            b.format.Size = static_cast<int>(std::clamp<long long>(size, MinMarkupSize, MaxMarkupSize));
                        }
                    } else { // "/FONT"
                        b.format.Color = savedColor;
                        b.format.Size = savedSize;
                    }
                    i = close + 1;
                    continue;
                }
            }
            // An unclosed '<' or a tag that is not recognised adds only the '<', and scanning goes
            // on after it, so the rest of that tag becomes text.
            b.Add("<"); // not one of ours: plain text such as "x < y"
            ++i;
            continue;
        }
        if (c == '&') {
            const std::size_t semi = text.find(';', i + 1);
            if (semi != std::string_view::npos) {
                const std::string ch = EntityChar(text.substr(i, semi - i + 1));
                if (!ch.empty()) {
                    // A CR entity becomes a line break, like a literal CR.
                    b.Add(ch == "\r" ? "\n" : ch);
                    i = semi + 1;
                    continue;
                }
            }
            b.Add("&"); // no entity: the text goes on
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            b.Add("\n");
            // CR LF counts as a single break.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        // Plain text up to the next special character is added in one step.
        const std::size_t end = std::min(text.find_first_of("<&\r\n", i), text.size());
        b.Add(text.substr(i, end - i));
        i = end;
    }
    return std::move(b.runs);
}

std::string PlainText(const std::vector<TTextRun>& runs)
{
    std::string out;
    // The tags were already removed when reading, so joining the runs gives the plain text.
    for (const TTextRun& r : runs)
        out += r.Text;
    return out;
}

} // namespace ombrix
