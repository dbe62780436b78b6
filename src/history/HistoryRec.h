#pragma once
// THistoryRec: one stored message of a history page, made from the text of
// its own "message" element, so that an entry never shows another message's
// parts. Subject and body are held decoded; the stamp in local time.

#include "xml/XMLParser.h"

#include <QDateTime>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class THistoryRec {
public:
    // now: the stamp of a message that carries none (UTC).
    THistoryRec(std::string_view messageXml, const QDateTime& now);

    std::unique_ptr<TXMLParser> Parsed; // the message element
    QDateTime Stamp;                    // local time
    bool NoFrom = true;                 // sent by the user: no "from", or an empty one
    std::string Subject;                // decoded
    std::string Body;                   // decoded
    std::string PluginId;               // the module the message is addressed to, or empty

    // The body cut at each line break (CR LF, CR or LF).
    std::vector<std::string> Pieces() const;
    // The non-empty pieces, at most three: how many body lines the entry is measured for.
    int MeasuredLines() const;
    // The first three pieces, empty ones included: the lines drawn.
    std::vector<std::string> DrawnLines() const;
    // Whether the decoded subject or body holds the text; ignoring case (any script) unless caseSensitive.
    bool Contains(const std::string& text, bool caseSensitive) const;
};

// The height of an entry whose font has the line height h: h + 12 without a
// body line, else (lines + 1) * h + 4.
int HistoryEntryHeight(int lines, int h);

} // namespace ombrix
