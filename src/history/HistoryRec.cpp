/*
 * Builds one history entry by parsing the text of its own message element: the delay stamp (or the
 * given time when there is none) converted to local time, whether a sender is present, the decoded
 * subject and body, and the module id. The body is cut at line breaks into pieces, and both the
 * measured height and the drawn lines come from them. A search runs over the subject and body
 * together.
 */
#include "history/HistoryRec.h"

#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "xml/DelayStamp.h"

#include <QString>

namespace ombrix {

THistoryRec::THistoryRec(std::string_view messageXml, const QDateTime& now) : Parsed(std::make_unique<TXMLParser>())
{
    Parsed->NextParse(messageXml);
    // The fallback is the given time in UTC, so a message without a delay stamp is stamped with
    // it.
    const QDateTime utcNow = now.toUTC();
    const TDateTime fallback{utcNow.date().year(), utcNow.date().month(), utcNow.date().day(),
                             utcNow.time().hour(), utcNow.time().minute(), utcNow.time().second(), 0};
    const TDateTime t = DelayStampTime(*Parsed, fallback);
    // The stamp is read as UTC and only then turned into local time.
    Stamp = QDateTime(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), Qt::UTC).toLocalTime();
    NoFrom = Parsed->TagAttr("message", "from").empty();
    Subject = FromWire(Parsed->TagText("subject"));
    Body = FromWire(Parsed->TagText("body"));
    PluginId = StanzaPluginId(*Parsed);
}

std::vector<std::string> THistoryRec::Pieces() const
{
    // CR LF, CR and LF alike end a line: servers that parse XML hand back
    // line feeds alone.
    std::vector<std::string> out(1);
    // The list starts with one empty piece, so an empty body gives one empty piece.
    for (std::size_t i = 0; i < Body.size(); ++i) {
        const char c = Body[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break: "a\r\nb" gives ["a","b"], while "a\n\nb" gives
            // ["a","","b"].
            if (c == '\r' && i + 1 < Body.size() && Body[i + 1] == '\n')
                ++i;
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

int THistoryRec::MeasuredLines() const
{
    int n = 0;
    // Empty pieces are not counted, so "a\n\nb" measures 2.
    for (const std::string& piece : Pieces())
        if (!piece.empty() && ++n == 3)
            break;
    return n;
}

std::vector<std::string> THistoryRec::DrawnLines() const
{
    std::vector<std::string> pieces = Pieces();
    if (pieces.size() > 3)
        pieces.resize(3);
    return pieces;
}

bool THistoryRec::Contains(const std::string& text, bool caseSensitive) const
{
    // Because subject and body are joined by a space, a match can run from the end of the subject
    // into the body.
    const QString searched = QString::fromStdString(Subject + " " + Body);
    return searched.contains(QString::fromStdString(text), caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int HistoryEntryHeight(int lines, int h)
{
    // For example, with h = 15, no lines gives 27 and two lines give 49.
    return lines == 0 ? h + 12 : (lines + 1) * h + 4;
}

} // namespace ombrix
