// Command-line writer and reader of language files (".obl").

#include "core/LangText.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr const char* Usage =
    "usage:\n"
    "  oblwrite OUT.obl \"Language name\" [LINES.txt]   write a language file; lines from LINES.txt or stdin\n"
    "  oblwrite --dump IN.obl                         print the texts, one per line\n"
    "  oblwrite --name IN.obl                         print the language name\n"
    "  oblwrite --english                             print the English texts as a template\n"
    "Line n is text number n, counted from 0. An empty line keeps the English text;\n"
    "\"|\" in a line is a line break.\n";

// istreambuf_iterator reads every byte and skips no whitespace, so blank lines and line breaks
// reach the splitter intact.
std::string ReadAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A null input means no LINES.txt was given, and the text comes from standard input. The function
// returns 1 only when the named file cannot be opened; exceptions from the writer are caught in
// main.
int Write(const std::string& out, const std::string& name, const char* input)
{
    std::string text;
    if (input) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::cerr << "oblwrite: cannot read " << input << "\n";
            return 1;
        }
        text = ReadAll(file);
    } else {
        text = ReadAll(std::cin);
    }
    // Editors on Windows like to start UTF-8 text with a byte order mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    ombrix::WriteLanguageFile(out, name, ombrix::SplitLanguageLines(text));
    return 0;
}

int Dump(const std::string& path, bool nameOnly)
{
    const auto file = ombrix::ReadLanguageFile(path);
    if (!file) {
        std::cerr << "oblwrite: " << path << " is missing or not a valid language file\n";
        return 1;
    }
    if (nameOnly) {
        std::cout << file->Name << "\n";
        return 0;
    }
    for (const std::string& line : file->Lines)
        std::cout << line << "\n";
    return 0;
}

// Prints one line per built-in text in number order, which is the shape Write reads back. A text
// equal to UnknownTextDescriptor prints as an empty line. Each CR, LF or CR LF pair becomes one
// "|", so "a\r\nb" gives "a|b" and "a\n\nb" gives "a||b".
int English()
{
    for (int n = 0; n < ombrix::BuiltInTextCount; ++n) {
        std::string text = ombrix::BuiltInText(n);
        if (text == ombrix::UnknownTextDescriptor)
            text.clear();
        std::string line;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                line += '|';
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                line += text[i];
            }
        }
        std::cout << line << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // With no arguments, first is empty and every test below fails, so the usage text is
        // printed.
        const std::string first = argc > 1 ? argv[1] : "";
        if (argc == 2 && first == "--english")
            return English();
        if (argc == 3 && (first == "--dump" || first == "--name"))
            return Dump(argv[2], first == "--name");
        // Any first argument not starting with "--" is taken as the output path. An unknown option
        // therefore gets the usage text instead of becoming a file name.
        if ((argc == 3 || argc == 4) && first.rfind("--", 0) != 0)
            return Write(first, argv[2], argc == 4 ? argv[3] : nullptr);
        std::cerr << Usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "oblwrite: " << e.what() << "\n";
        return 1;
    }
}
