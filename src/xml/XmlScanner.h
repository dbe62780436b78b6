#pragma once
// Decides, one byte at a time and in constant time per byte, when the bytes
// received so far form one unit of the stream: the stream header, an "?xml"
// declaration, one top-level stanza, the stream's end tag, or any character
// that arrives between them. Used by both parsers.

#include <string>
#include <string_view>

namespace ombrix {

class TXMLScanner {
public:
    // Forgets the buffer and the scanning state.
    void Clear();
    // Appends the text to the buffer and scans it.
    void AddData(std::string_view text);
    // True when the buffer holds one complete unit.
    bool IsComplete() const;
    // The characters received so far.
    const std::string& Buffer() const { return buffer_; }

private:
    void Scan(char c);

    std::string buffer_;
    int angleDepth_ = 0;    // "<" seen minus tag-closing ">" seen
    int elementDepth_ = 0;  // start tags seen minus end tags seen
    bool inTag_ = false;
    bool closingTag_ = false;
    bool streamHeader_ = false; // the buffer contains "<stream:stream"
    char lastChar_ = 0;
    char quote_ = 0;        // the quote that opened the attribute value we are in
};

} // namespace ombrix
