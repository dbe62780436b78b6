#pragma once
// The small markup a message body travels in: <b>, <i>, <u>, and
// <font size="+n" color="#RRGGBB"> relative to the window's base font, with
// the text escaped. The rich text is seen as runs of equally formatted text,
// so this layer needs no widgets; "\n" in a run is a line break.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

using TRgb = std::uint32_t; // 0xRRGGBB

struct TCharFormat {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int Size = 8; // points
    TRgb Color = 0;

    friend bool operator==(const TCharFormat&, const TCharFormat&) = default;
};

struct TTextRun {
    std::string Text; // UTF-8
    TCharFormat Format;

    friend bool operator==(const TTextRun&, const TTextRun&) = default;
};

inline constexpr int MarkupBaseSize = 8;
inline constexpr int MinMarkupSize = 6;
inline constexpr int MaxMarkupSize = 72;

// Rich text to markup. A run of line breaks becomes CR (one break) or CR LF
// (more): blank lines are not kept. Tags follow the format at every
// position, breaks included; open b/i/u tags are left open at the end, an
// open font tag is closed. A lone CR as the second character is dropped.
std::string WriteMarkup(const std::vector<TTextRun>& runs, int baseSize = MarkupBaseSize, TRgb baseColor = 0);

// Markup (already unescaped once from the stanza) to rich text. Only the
// markup's own tags are read as tags; any other "<", and an "&" that starts
// no known entity, stay text. CR LF, CR and LF are one line break each.
// Sizes are kept within MinMarkupSize..MaxMarkupSize.
std::vector<TTextRun> ReadMarkup(std::string_view markup, int baseSize = MarkupBaseSize);

// The runs' text without formatting.
std::string PlainText(const std::vector<TTextRun>& runs);

} // namespace ombrix
