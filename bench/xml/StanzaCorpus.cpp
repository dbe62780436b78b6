/*
 * Builds synthetic inbound XML stanza text for the benchmarks from a fixed-seed xorshift
 * generator. Small builders each draw from the generator to fill a presence, a chat message, a
 * roster item or push, or a vCard result. RosterStanza appends numbered roster items until the
 * text reaches a requested size. InboundStream opens a stream, adds a 5,000-item roster, then
 * draws each later stanza's kind from the same generator. Each builder takes the generator by
 * reference, so the output depends on the seed and on the order in which numbers are drawn.
 */
#include "StanzaCorpus.h"

#include <cstdint>

namespace ombrix::bench {

namespace {

// Same numbers on every platform, unlike the standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Next()
    {
        // Xorshift step with shifts 13, 7 and 17. It is invertible, so a nonzero state never turns
        // zero.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 11);
    }
    // Maps a draw into 0..n-1 by remainder; Below(4) picks one of the four entries of Shows or
    // Groups.
    std::size_t Below(std::size_t n) { return Next() % n; }

private:
    std::uint64_t state_;
};

// Words draws from this pool. Some entries carry entity or character references and multi-byte
// UTF-8, so the parsers meet escaped and non-ASCII text.
const char* const WordList[] = {"hello", "meeting", "tomorrow", "at", "the", "office", "caf\xC3\xA9", "na\xC3\xAFve",
                             "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE4\xBD\xA0\xE5\xA5\xBD",
                             "&lt;b&gt;", "&amp;", "&quot;ok&quot;", "it's", "lunch", "\xF0\x9F\x98\x80", "see",
                             "you", "later", "&#233;t&#xE9;", "project", "release", "build", "ok"};
const char* const Shows[] = {"away", "xa", "dnd", "chat"};
const char* const Groups[] = {"Friends", "Work", "Family", "Club &amp; Co"};

std::string Jid(Rng& rng)
{
    // User numbers below 5,000 fall in the same range as the initial roster's items.
    return "user" + std::to_string(rng.Below(5000)) + "@ombrix.net";
}

std::string Words(Rng& rng, std::size_t minChars, std::size_t maxChars)
{
    // The target length is uniform over minChars..maxChars; Words(rng, 5, 60) gives 5 + Below(56).
    const std::size_t want = minChars + rng.Below(maxChars - minChars + 1);
    std::string out;
    // The loop stops only once the target is reached, so the text can overshoot by one word. With
    // a target of 7, "hello" (5) is short, and adding " meeting" ends at 13.
    while (out.size() < want) {
        if (!out.empty())
            out += ' ';
        out += WordList[rng.Below(sizeof WordList / sizeof *WordList)];
    }
    return out;
}

std::string RosterItem(Rng& rng, std::size_t i)
{
    // The jid and name come from i, and only the group is drawn.
    return "<item jid='user" + std::to_string(i) + "@ombrix.net' name='User " + std::to_string(i) +
           "' subscription='both'><group>" + Groups[rng.Below(4)] + "</group></item>";
}

std::string Presence(Rng& rng)
{
    return "<presence from='" + Jid(rng) + "/home' to='me@ombrix.net'><show>" + Shows[rng.Below(4)] +
           "</show><status>" + Words(rng, 5, 60) + "</status><priority>5</priority></presence>";
}

std::string Message(Rng& rng)
{
    std::string out = "<message from='" + Jid(rng) + "/work' to='me@ombrix.net' type='chat' id='m" +
                      std::to_string(rng.Next()) + "'><body>" + Words(rng, 20, 500) + "</body>";
    // About one message in four carries a delay element.
    if (rng.Below(4) == 0)
        out += "<x xmlns='jabber:x:delay' stamp='20240105T10:11:12'/>";
    return out + "</message>";
}

std::string RosterPush(Rng& rng)
{
    return "<iq type='set' id='push" + std::to_string(rng.Next()) + "'><query xmlns='jabber:iq:roster'>" +
           RosterItem(rng, rng.Below(5000)) + "</query></iq>";
}

std::string VCard(Rng& rng)
{
    return "<iq type='result' from='" + Jid(rng) + "' id='vCard" + std::to_string(rng.Next()) +
           "'><vCard xmlns='vcard-temp'><FN>" + Words(rng, 5, 20) + "</FN><N><FAMILY>M\xC3\xBCller</FAMILY>"
           "<GIVEN>Jo</GIVEN><NICKNAME>jo&amp;co</NICKNAME></N><URL>http://example.org/?a=1&amp;b=2</URL>"
           "<BDAY>1980-01-02</BDAY><TITLE>Engineer</TITLE><ROLE>Dev</ROLE><TEL><HOME/><VOICE/>+31 20 555 0101</TEL>"
           "<ADR><HOME/><STREET>Main St 1</STREET><LOCALITY>Amsterdam</LOCALITY><PCODE>1000AA</PCODE>"
           "<CTRY>NL</CTRY></ADR><ORG><ORGNAME>Ombrix</ORGNAME><ORGUNIT>R&amp;D</ORGUNIT></ORG>"
           "<EMAIL><INTERNET/><PREF/>jo@example.org</EMAIL><DESC>" + Words(rng, 40, 200) + "</DESC></vCard></iq>";
}

} // namespace

std::string RosterStanza(std::size_t bytes)
{
    Rng rng(42);
    std::string out = "<iq type='result' id='roster_1'><query xmlns='jabber:iq:roster'>";
    // The loop stops after the first item that reaches bytes, so the result exceeds the request by
    // up to one item plus the closing tags.
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += RosterItem(rng, i);
    return out + "</query></iq>";
}

std::string InboundStream(std::size_t stanzas)
{
    Rng rng(2024);
    std::string out = "<?xml version='1.0'?><stream:stream from='ombrix.net' id='3e2f' xmlns='jabber:client' "
                      "xmlns:stream='http://etherx.jabber.org/streams'>";
    out += "<iq type='result' id='roster_1'><query xmlns='jabber:iq:roster'>";
    for (std::size_t i = 0; i < 5000; ++i)
        out += RosterItem(rng, i);
    out += "</query></iq>";
    for (std::size_t i = 0; i < stanzas; ++i) {
        // Kinds by draw: 0-39 presence, 40-79 message, 80-91 roster push, 92-99 vCard.
        const std::size_t kind = rng.Below(100);
        if (kind < 40)
            out += Presence(rng);
        else if (kind < 80)
            out += Message(rng);
        else if (kind < 92)
            out += RosterPush(rng);
        else
            out += VCard(rng);
        if (rng.Below(10) == 0)
            out += ' ';
    }
    return out + "</stream:stream>";
}

} // namespace ombrix::bench
