/*
 * Detects units the same way as the char8_t scanner, but on a std::string buffer: every byte goes
 * through Scan, and completeness is worked out from the counters each time IsComplete is called.
 */
#include "xml/XmlScanner.h"

#include "xml/XmlTokens.h"

namespace ombrix {

namespace {
constexpr std::string_view StreamOpen = "<stream:stream";
constexpr std::string_view StreamClose = "</stream:stream>";
} // namespace

void TXMLScanner::Clear()
{
    *this = TXMLScanner();
}

void TXMLScanner::AddData(std::string_view text)
{
    // Reserving once keeps the per-byte push_back below from reallocating.
    buffer_.reserve(buffer_.size() + text.size());
    for (char c : text) {
        buffer_.push_back(c);
        Scan(c);
    }
}

void TXMLScanner::Scan(char c)
{
    if (quote_) {
        // Inside an attribute value only its closing quote matters.
        if (c == quote_)
            quote_ = 0;
    } else {
        switch (c) {
        case '/':
            if (inTag_ && lastChar_ == '<')
                closingTag_ = true;
            break;
        case '<':
            ++angleDepth_;
            inTag_ = true;
            break;
        case '>':
            if (inTag_) {
                if (closingTag_) {
                    if (lastChar_ != '/')
                        --elementDepth_;
                } else if (lastChar_ != '/' && lastChar_ != '?') {
                    ++elementDepth_;
                }
                inTag_ = false;
                closingTag_ = false;
                --angleDepth_;
            }
            break;
        case '"':
        case '\'':
            if (inTag_)
                quote_ = c;
            break;
        default:
            break;
        }
    }
    lastChar_ = c;
    // Scan runs after the push, so the last 14 bytes of buffer_ end at c.
    if (!streamHeader_ && (c == 'm' || c == 'M') && buffer_.size() >= StreamOpen.size())
        streamHeader_ = xmltok::EqualsNoCase(
            std::string_view(buffer_).substr(buffer_.size() - StreamOpen.size()), StreamOpen);
}

bool TXMLScanner::IsComplete() const
{
    // The bare stream end is complete on its own. Otherwise the header's open element is
    // discounted, so "<stream:stream>" alone is complete, and an empty buffer never is.
    if (buffer_.size() == StreamClose.size() && xmltok::EqualsNoCase(buffer_, StreamClose))
        return true;
    return !buffer_.empty() && angleDepth_ <= 0 && !inTag_ && elementDepth_ - (streamHeader_ ? 1 : 0) <= 0;
}

} // namespace ombrix
