#pragma once
// Decides, one byte at a time and in constant time per byte, when the bytes
// received so far form one unit of the stream: the stream header, an "?xml"
// declaration, one top-level stanza, the stream's end tag, or any character
// that arrives between them. Used by both parsers.

#include <cstddef>
#include <memory>
#include <string_view>

namespace ombrix {

class TXMLScanner {
public:
    // Forgets the buffer and the scanning state.
    void Clear();
    // The same, keeping the buffer's memory when it is small, for the next unit.
    void Reset();
    // Takes text that another scanner found to be one complete unit, as if
    // it had been added here, without scanning it again.
    void AssignUnit(std::string_view unit);
    // Appends the text to the buffer and scans it.
    void AddData(std::string_view text)
    {
        if (text.size() == 1)
            AddByte(text[0]);
        else
            AddText(text);
    }
    // The same for one byte, as the reader adds them.
    void AddByte(char c)
    {
        if (size_ == capacity_)
            Grow(size_ + 1);
        data_[size_++] = static_cast<char8_t>(c);
        if (!quote_ && !IsSpecial(c))
            lastChar_ = c;
        else
            Scan(c, size_);
    }
    // True when the buffer holds one complete unit.
    bool IsComplete() const
    {
        if (balanced_)
            return size_ != 0;
        return size_ == 16 && IsStreamEnd();
    }
    // The characters received so far.
    std::string_view Buffer() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

private:
    // Bytes that can change the scanning state: " ' / < > and the m ending "<stream:stream".
    static bool IsSpecial(char c)
    {
        constexpr unsigned long long low = (1ULL << '"') | (1ULL << '\'') | (1ULL << '/') | (1ULL << '<') | (1ULL << '>');
        const auto u = static_cast<unsigned char>(c);
        return u < 64 ? ((low >> u) & 1) != 0 : (u == 'm' || u == 'M');
    }
    void AddText(std::string_view text);
    void Grow(std::size_t atLeast);
    void Scan(char c, std::size_t pos);
    bool IsStreamEnd() const; // the buffer is "</stream:stream>" in any letter case

    // Held as char8_t so that the compiler need not assume a stored byte
    // changes the fields below: the per-byte path stays in registers.
    std::unique_ptr<char8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    int angleDepth_ = 0;    // "<" seen minus tag-closing ">" seen
    int elementDepth_ = 0;  // start tags seen minus end tags seen
    bool inTag_ = false;
    bool closingTag_ = false;
    bool streamHeader_ = false; // the buffer contains "<stream:stream"
    bool balanced_ = true;  // no tag open and no element left open (the header aside)
    char lastChar_ = 0;
    char quote_ = 0;        // the quote that opened the attribute value we are in
};

} // namespace ombrix
