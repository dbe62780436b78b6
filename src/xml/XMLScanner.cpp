/*
 * Keeps a growing byte buffer and the scanning counters, and works out completeness only when a
 * byte can change the state. AddByte and AddText store bytes before scanning them, so Scan can
 * look back over the buffer for "<stream:stream". Reset and AssignUnit start the next unit while
 * keeping a small buffer's memory.
 */
#include "xml/XMLScanner.h"

#include "core/AsciiCase.h"
#include "xml/XmlTokens.h"

#include <algorithm>
#include <cstring>

namespace ombrix {

namespace {
constexpr std::string_view StreamOpen = "<stream:stream";
constexpr std::string_view StreamClose = "</stream:stream>";
} // namespace

void TXMLScanner::Clear()
{
    *this = TXMLScanner();
}

void TXMLScanner::Reset()
{
    // Above this size Reset frees the buffer through Clear; otherwise the memory is moved aside,
    // the object reset, and the memory put back with size_ 0.
    constexpr std::size_t KeptCapacity = 16384; // a large unit's buffer goes back to the heap
    if (capacity_ > KeptCapacity)
        return Clear();
    std::unique_ptr<char8_t[]> data = std::move(data_);
    const std::size_t capacity = capacity_;
    *this = TXMLScanner();
    data_ = std::move(data);
    capacity_ = capacity;
}

void TXMLScanner::AssignUnit(std::string_view unit)
{
    Reset();
    if (capacity_ < unit.size())
        Grow(unit.size());
    if (!unit.empty())
        std::memcpy(data_.get(), unit.data(), unit.size());
    size_ = unit.size();
    // The counters stay at their defaults, so IsComplete is true for any non-empty unit and false
    // for an empty one.
    balanced_ = true;
}

void TXMLScanner::AddText(std::string_view text)
{
    std::size_t pos = size_;
    if (capacity_ - size_ < text.size())
        Grow(size_ + text.size());
    if (!text.empty())
        std::memcpy(data_.get() + size_, text.data(), text.size());
    size_ += text.size();
    for (char c : text) {
        ++pos;
        if (!quote_ && !IsSpecial(c))
            lastChar_ = c;
        else
            Scan(c, pos);
    }
}

void TXMLScanner::Grow(std::size_t atLeast)
{
    // Doubling keeps appends cheap: a full 64-byte buffer taking one more byte calls Grow(65),
    // giving max(65, 128, 64) = 128. Only the size_ used bytes are copied.
    std::size_t capacity = std::max<std::size_t>({atLeast, 2 * capacity_, 64});
    auto data = std::make_unique_for_overwrite<char8_t[]>(capacity);
    if (size_)
        std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

void TXMLScanner::Scan(char c, std::size_t pos)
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
                // An end tag lowers elementDepth_; a start tag raises it unless it ends in "/>" or
                // "?>", so "<a/>" and "<?xml version='1.0'?>" leave it unchanged.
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
    // pos counts the bytes up to and including c.
    if (!streamHeader_ && (c == 'm' || c == 'M') && pos >= StreamOpen.size()) {
        const std::string_view last = Buffer().substr(pos - StreamOpen.size(), StreamOpen.size());
        streamHeader_ = last[0] == '<' && EqualsNoCase(last, StreamOpen);
    }
    // Only the bytes that reach this point change the state, so completeness is kept here.
    balanced_ = angleDepth_ <= 0 && !inTag_ && elementDepth_ - (streamHeader_ ? 1 : 0) <= 0;
}

bool TXMLScanner::IsStreamEnd() const
{
    return EqualsNoCase(Buffer(), StreamClose);
}

} // namespace ombrix
