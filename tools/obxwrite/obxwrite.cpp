// Command-line writer of module packages (".obx"): sound ones from files, and
// hostile ones for tests and the fuzzer's seeds.

#include "ObxPackage.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage:\n"
    "  obxwrite [OPTION...] OUT.obx [ENTRY...]   write a package\n"
    "  obxwrite --seeds DIR                      write the fuzzer's seed packages into DIR\n"
    "ENTRY is PACKAGE-PATH=FILE, e.g. '\\lang\\EN\\x.obl=x.obl': the folder is everything up to\n"
    "the last backslash (\"\\\" when there is none), written as given.\n"
    "Options (an entry option applies to the next ENTRY only):\n"
    "  --stored | --zlib        how the following entries are kept (default --zlib)\n"
    "  --compressed-list        the list is one zlib stream (default plain)\n"
    "  --count N  --list-offset N  --trailer-crc N  --truncate N   hostile trailer or length\n"
    "  --size N  --offset N  --crc N                                hostile entry fields\n";

// Reads the file as raw bytes. The exception reaches main, which prints it and returns 1.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("obxwrite: cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

obxwrite::TObxEntry Entry(std::string folder, std::string name, std::string content, bool stored)
{
    obxwrite::TObxEntry entry;
    entry.Folder = std::move(folder);
    entry.Name = std::move(name);
    entry.Content = std::move(content);
    entry.Stored = stored;
    return entry;
}

// Small packages that reach every part of the reader: sound ones of each kind
// and one of each hostile kind.
std::vector<std::pair<std::string, obxwrite::TObxPackage>> Seeds()
{
    using obxwrite::TObxPackage;
    std::vector<std::pair<std::string, TObxPackage>> seeds;
    const std::string info = "Sample module\r\nSends a ping.\r\n";

    // With no entries, the file is only the 36-byte trailer, with count 0 and list offset 0.
    TObxPackage empty;
    seeds.emplace_back("empty", empty);

    TObxPackage stored;
    stored.Entries.push_back(Entry("\\", "info.txt", info, true));
    seeds.emplace_back("stored_plain_list", stored);

    TObxPackage zlib;
    zlib.CompressedList = true;
    zlib.Entries.push_back(Entry("\\", "info.txt", info, false));
    // The 200 repeated bytes give an entry whose zlib data is much shorter than its recorded size.
    zlib.Entries.push_back(Entry("\\lang\\EN\\", "obm_sample.obl", std::string(200, 'x'), false));
    seeds.emplace_back("zlib_compressed_list", zlib);

    TObxPackage doubled;
    // Every backslash in the folder is doubled, and TObxEntry writes the folder exactly as given.
    doubled.Entries.push_back(Entry("\\\\lang\\\\EN\\\\", "a.txt", "a", true));
    seeds.emplace_back("doubled_backslashes", doubled);

    TObxPackage unsafe;
    // The folder climbs out of the top with "..", and the name has a shared-library suffix.
    unsafe.Entries.push_back(Entry("\\..\\", "evil.so", "x", true));
    seeds.emplace_back("unsafe_path", unsafe);

    // This copy of the stored package differs only in the first entry's CRC.
    TObxPackage badCrc = stored;
    badCrc.Entries[0].Crc = 0x12345678;
    seeds.emplace_back("bad_entry_crc", badCrc);

    TObxPackage truncated;
    truncated.Entries.push_back(Entry("\\", "info.txt", info, false));
    // Data puts just the first 12 bytes of the zlib stream in the data area. Size and CRC still
    // describe the whole info text.
    truncated.Entries[0].Data = obxwrite::ZlibCompress(info).substr(0, 12);
    seeds.emplace_back("truncated_entry", truncated);

    TObxPackage shortList = zlib;
    // The trailer claims 3 entries, but the compressed list holds only 2 records.
    shortList.Count = 3;
    seeds.emplace_back("list_short_of_count", shortList);
    return seeds;
}

int WriteSeeds(const std::string& dir)
{
    // Does not fail when the folder already exists, and WriteFile truncates any earlier seed. A
    // filesystem_error from here is caught in main as a std::exception.
    std::filesystem::create_directories(dir);
    for (const auto& [name, package] : Seeds())
        package.WriteFile((std::filesystem::path(dir) / name).string());
    return 0;
}

// Consumes the value after option args[i] and leaves i on it. Base 0 accepts "0x10" as 16 and
// "010" as 8. stoll throws invalid_argument or out_of_range for bad text.
long long Number(const std::vector<std::string>& args, std::size_t& i)
{
    if (i + 1 >= args.size())
        throw std::invalid_argument("obxwrite: " + args[i] + " needs a number");
    return std::stoll(args[++i], nullptr, 0);
}

int Write(const std::vector<std::string>& args)
{
    obxwrite::TObxPackage package;
    obxwrite::TObxEntry pending;
    // Unlike the fields of pending, stored persists for every later entry until another --stored
    // or --zlib.
    bool stored = false;
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options are recognised anywhere, even after the output path or between entries.
        if (arg == "--stored" || arg == "--zlib")
            stored = arg == "--stored";
        else if (arg == "--compressed-list")
            package.CompressedList = true;
        else if (arg == "--count")
            package.Count = static_cast<std::int32_t>(Number(args, i));
        else if (arg == "--list-offset")
            package.ListOffset = static_cast<std::uint32_t>(Number(args, i));
        else if (arg == "--trailer-crc")
            package.TrailerCrc = static_cast<std::uint32_t>(Number(args, i));
        else if (arg == "--truncate")
            package.TruncateTo = static_cast<std::size_t>(Number(args, i));
        else if (arg == "--size")
            pending.Size = Number(args, i);
        else if (arg == "--offset")
            pending.Offset = static_cast<std::uint32_t>(Number(args, i));
        else if (arg == "--crc")
            pending.Crc = static_cast<std::uint32_t>(Number(args, i));
        else if (arg.rfind("--", 0) == 0)
            throw std::invalid_argument("obxwrite: unknown option " + arg);
        else if (out.empty())
            out = arg;
        else {
            // The split is at the first "=", so the file part may contain "=" but the package path
            // may not.
            const std::size_t equals = arg.find('=');
            if (equals == std::string::npos)
                throw std::invalid_argument("obxwrite: an entry is PACKAGE-PATH=FILE: " + arg);
            const std::string packagePath = arg.substr(0, equals);
            // "\lang\EN\x.obl" gives folder "\lang\EN\" and name "x.obl". Plain "x.obl" gives
            // folder "\" and name "x.obl".
            const std::size_t slash = packagePath.rfind('\\');
            pending.Folder = slash == std::string::npos ? "\\" : packagePath.substr(0, slash + 1);
            pending.Name = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
            pending.Content = ReadFile(arg.substr(equals + 1));
            pending.Stored = stored;
            package.Entries.push_back(std::move(pending));
            // Resetting pending limits --size, --offset and --crc to the one entry just added and
            // restores the default folder "\".
            pending = {};
        }
    }
    // Reached when the arguments were only options, so there is no path to write.
    if (out.empty())
        throw std::invalid_argument("obxwrite: no output file");
    package.WriteFile(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // args leaves out the program name, so args[0] is the first real argument.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help") {
            std::cout << Usage;
            // No arguments at all is a usage error with status 2, while --help succeeds with 0.
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "--seeds") {
            if (args.size() != 2) {
                std::cerr << Usage;
                return 2;
            }
            return WriteSeeds(args[1]);
        }
        // Any other first argument, including an option, starts a normal write.
        return Write(args);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
