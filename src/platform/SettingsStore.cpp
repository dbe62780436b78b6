/*
 * Keeps registry-style settings in one INI-like text file. Parse splits the text into a keyless
 * preamble followed by one section per "[path]" header, each holding typed values and, as raw
 * lines, everything it could not read; Serialize writes them back in the same order, so comments
 * and unreadable lines survive a load and save. OpenKey sets the current key that the value reads
 * and writes search by folded name, and a section is created on demand. Save writes Serialize's
 * text to a temporary file, syncs it and renames it over the settings file.
 */
#include "platform/SettingsStore.h"

#include "core/AsciiCase.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::platform {

namespace {

const char fileName[] = "settings.ini";
// Written only when the preamble is empty, so a file that already begins with its own lines does
// not get a second header.
const char fileHeader[] = "; Ombrix settings. [key path] starts a key; Name=\"text\" is a text value\n"
                          "; (\\\" and \\\\ inside), Name=123 an integer. Passwords are kept in the keyring.";

// A trailing '\r' is cut too, so files with CRLF line ends parse like LF files.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Joins the non-empty parts between backslashes onto base.
std::string JoinPath(std::string base, std::string_view path)
{
    // Empty parts are dropped, so leading, trailing and doubled backslashes vanish: base
    // "software" with path "\ombrix\\mainform\" gives "software\ombrix\mainform". The loop runs up
    // to and including the size so the part after the last backslash is taken.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            if (!base.empty())
                base += '\\';
            base += part;
        }
        start = end + 1;
    }
    return base;
}

bool ParseInteger(std::string_view text, int& value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not accept a leading plus, so it is skipped here; a lone "+" or "-" is
    // refused.
    if (*first == '+')
        ++first;
    if (first == last || (*first == '-' && first + 1 == last))
        return false;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // Parsing into long long lets an out-of-range number be refused instead of wrapped:
    // "2147483648" fails the range test, so Parse keeps it as unquoted text.
    if (ec != std::errc() || ptr != last || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = int(v);
    return true;
}

std::string Quote(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = (unsigned char)c;
        // Escaping keeps every value on one line and is undone by Unquote, e.g. a tab becomes \t
        // and byte 0x01 becomes \x01; bytes from 0x80 up pass unchanged.
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// text starts after the opening quote; false when the closing quote is
// missing or followed by anything but blanks.
bool Unquote(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The closing quote ends the value; anything after it but blanks makes the line
        // unreadable, and Parse then keeps it raw.
        if (c == '"')
            return Trim(text.substr(i + 1)).empty();
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
            if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
                i += 2;
                break;
            }
            return false;
        default: out += text[i]; // \" \\ and anything else stand for themselves
        }
    }
    // Running out of text means the closing quote was missing.
    return false;
}

bool ValidName(std::string_view name)
{
    // A name is refused when Parse would read it back differently: blanks would be trimmed, a
    // leading '[' could look like a header, ';' or '#' a comment, and '=' would split the line.
    if (name.empty() || name != Trim(name) || name.front() == '[' || name.front() == ';' || name.front() == '#')
        return false;
    for (const char c : name)
        if (c == '=' || c == '\n' || c == '\r' || c == '\0')
            return false;
    return true;
}

bool ValidKeyPart(std::string_view path)
{
    // Brackets and line breaks would break the "[path]" header the key is written as.
    for (const char c : path)
        if (c == ']' || c == '[' || c == '\n' || c == '\r' || c == '\0')
            return false;
    return true;
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void Report(const QString& text)
{
    DebugText(text.toStdString());
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    // Loops because write may take only part of the data, and restarts a call cut off by a signal.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

QString SettingsFolder()
{
    QString folder = qEnvironmentVariable("OMBRIX_HOME");
    if (folder.isEmpty()) {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values are invalid and must be ignored.
        if (!config.isEmpty() && QDir::isAbsolutePath(config))
            folder = config + QStringLiteral("/ombrix");
        else
            folder = QDir::homePath() + QStringLiteral("/.config/ombrix");
    }
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString SettingsFilePath()
{
    return SettingsFolder() + QLatin1Char('/') + QLatin1String(fileName);
}

bool EnsurePrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    // Each prefix is created from the root down; folders that already exist are accepted with
    // their own mode, and the 0700 of new ones is further limited by the umask.
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            Report(QStringLiteral("cannot create folder %1: %2").arg(current, ErrnoText()));
            return false;
        }
    }
    struct stat st {};
    // EEXIST is also reported when the name is a file, so this check confirms that the whole path
    // is a folder.
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

SettingsStore::SettingsStore(QString filePath)
    : filePath_(std::move(filePath))
{
}

bool SettingsStore::Load()
{
    // Clearing first means a file that exists but cannot be read leaves an empty store, not the
    // previous values.
    sections_.clear();
    CloseKey();
    QFile file(filePath_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        Report(QStringLiteral("cannot read settings %1: %2").arg(filePath_, file.errorString()));
        return false;
    }
    const QByteArray data = file.readAll();
    Parse(std::string_view(data.constData(), std::size_t(data.size())));
    return true;
}

void SettingsStore::Parse(std::string_view text)
{
    sections_.clear();
    CloseKey();
    // The preamble always comes first with an empty Folded; FindSection never returns it, so lines
    // before the first header cannot be reached as values.
    sections_.push_back(Section{});
    Section* section = &sections_.back();
    auto trimBlankTail = [](Section& s) {
        // Serialize puts a blank line before every header, which reads back as a raw line of the
        // section above; dropping blank raw lines at a section's end keeps each load and save from
        // adding another.
        while (!s.Entries.empty() && s.Entries.back().Name.empty() && Trim(s.Entries.back().Raw).empty())
            s.Entries.pop_back();
    };

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string_view body = Trim(line);
        Entry raw;
        // Raw keeps indentation and loses only a final '\r', so kept lines are written back as
        // read but with LF ends.
        raw.Raw = std::string(line.substr(0, line.size() - (!line.empty() && line.back() == '\r')));

        // "[]" and a header whose path is only blanks and backslashes are not keys and end up as
        // raw lines.
        if (body.size() > 2 && body.front() == '[' && body.back() == ']') {
            const std::string path = JoinPath({}, Trim(body.substr(1, body.size() - 2)));
            if (!path.empty()) {
                trimBlankTail(*section);
                const std::string folded = LowerAscii(path);
                // A header repeated in any letter case continues the earlier section, which keeps
                // its first spelling and merges the values.
                section = FindSection(folded);
                if (!section) {
                    sections_.push_back(Section{path, folded, {}});
                    section = &sections_.back();
                }
                continue;
            }
        }
        const std::size_t eq = body.find('=');
        // Values before the first key have no key to belong to; they are kept as text.
        if (section->Folded.empty() || body.empty() || body.front() == ';' || body.front() == '#' ||
            eq == std::string_view::npos || !ValidName(Trim(body.substr(0, eq)))) {
            section->Entries.push_back(std::move(raw));
            continue;
        }
        Entry value;
        value.Name = std::string(Trim(body.substr(0, eq)));
        const std::string_view v = Trim(body.substr(eq + 1));
        // Example: Count=7 becomes an integer, Name="a\tb" text with a tab, and Name=hello text
        // that Serialize will write back quoted.
        if (!v.empty() && v.front() == '"') {
            if (!Unquote(v.substr(1), value.Text)) {
                section->Entries.push_back(std::move(raw));
                continue;
            }
        } else if (ParseInteger(v, value.Integer)) {
            value.IsInteger = true;
        } else {
            // A hand-written text without quotes.
            value.Text = std::string(v);
        }
        const std::string foldedName = LowerAscii(value.Name);
        Entry* existing = nullptr;
        // A repeated name replaces the earlier value in that value's place, so each section holds
        // each folded name once.
        for (Entry& e : section->Entries)
            if (!e.Name.empty() && LowerAscii(e.Name) == foldedName)
                existing = &e;
        if (existing)
            *existing = std::move(value); // the last one written wins, as an editor would expect
        else
            section->Entries.push_back(std::move(value));
    }
    trimBlankTail(*section);
}

std::string SettingsStore::Serialize() const
{
    std::string out;
    const bool hasPreamble = !sections_.empty() && !sections_.front().Entries.empty();
    if (!hasPreamble) {
        out += fileHeader;
        out += '\n';
    }
    for (const Section& section : sections_) {
        if (!section.Folded.empty()) {
            if (!out.empty())
                out += '\n';
            out += '[' + section.Path + "]\n";
        }
        for (const Entry& e : section.Entries) {
            // Raw lines go out exactly as stored; values are rebuilt from their type, so an
            // integer never gets quotes and every text does.
            if (e.Name.empty())
                out += e.Raw;
            else if (e.IsInteger)
                out += e.Name + '=' + std::to_string(e.Integer);
            else
                out += e.Name + '=' + Quote(e.Text);
            out += '\n';
        }
    }
    return out;
}

bool SettingsStore::Save()
{
    if (filePath_.isEmpty()) {
        Report(QStringLiteral("settings not saved: the store has no file"));
        return false;
    }
    const QFileInfo info(filePath_);
    const QString folder = info.absolutePath();
    if (!EnsurePrivateFolder(folder)) {
        Report(QStringLiteral("settings not saved: no folder %1").arg(folder));
        return false;
    }
    const std::string data = Serialize();
    // The temporary file sits in the same folder so the rename stays on one file system and
    // replaces the file in one step; mkstemp fills in the XXXXXX.
    QByteArray tempName = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        Report(QStringLiteral("settings not saved to %1: %2").arg(filePath_, ErrnoText()));
        return false;
    }
    // Syncing before the rename means the settings name never points at contents that have not
    // reached the disk.
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    QString reason = ok ? QString() : ErrnoText();
    // A failing close can still lose written data, so it counts as a failure, but an earlier
    // reason is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = ErrnoText();
    }
    if (ok && ::rename(tempName.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ok = false;
        reason = ErrnoText();
    }
    if (!ok) {
        ::unlink(tempName.constData());
        Report(QStringLiteral("settings not saved to %1: %2").arg(filePath_, reason));
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    // Failing to open or sync the folder does not fail the save; the file is complete by then.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::string SettingsStore::Resolve(std::string_view path) const
{
    // With "software\ombrix" open, "mainform" gives "software\ombrix\mainform" and "\other" gives
    // "other".
    if (!path.empty() && path.front() == '\\')
        return JoinPath({}, path);
    return JoinPath(currentPath_, path);
}

SettingsStore::Section* SettingsStore::FindSection(const std::string& folded)
{
    if (folded.empty())
        return nullptr;
    for (Section& s : sections_)
        if (s.Folded == folded)
            return &s;
    return nullptr;
}

const SettingsStore::Section* SettingsStore::FindSection(const std::string& folded) const
{
    return const_cast<SettingsStore*>(this)->FindSection(folded);
}

bool SettingsStore::KeyExists(std::string_view path) const
{
    const std::string folded = LowerAscii(Resolve(path));
    if (folded.empty())
        return false;
    // A key exists also as the parent of a key that exists.
    for (const Section& s : sections_)
        if (s.Folded == folded || s.Folded.rfind(folded + '\\', 0) == 0)
            return true;
    return false;
}

bool SettingsStore::OpenKey(std::string_view path, bool create)
{
    const std::string resolved = Resolve(path);
    const std::string folded = LowerAscii(resolved);
    if (folded.empty())
        return false;
    // resolved is already absolute; the leading backslash stops KeyExists from resolving it again
    // against the open key.
    if (!KeyExists("\\" + resolved)) {
        if (!create || !ValidKeyPart(resolved))
            return false;
        // Creating the preamble first keeps it at the front, so Serialize does not take the new
        // key's values for a preamble and skip the header.
        if (sections_.empty())
            sections_.push_back(Section{});
        sections_.push_back(Section{resolved, folded, {}});
    }
    // A key that exists only as a parent gets its own section on its first value.
    currentPath_ = resolved;
    currentKey_ = folded;
    return true;
}

void SettingsStore::CloseKey()
{
    currentPath_.clear();
    currentKey_.clear();
}

const SettingsStore::Entry* SettingsStore::FindEntry(std::string_view name) const
{
    const Section* section = FindSection(currentKey_);
    if (!section)
        return nullptr;
    const std::string folded = LowerAscii(name);
    for (const Entry& e : section->Entries)
        if (!e.Name.empty() && LowerAscii(e.Name) == folded)
            return &e;
    return nullptr;
}

SettingsStore::Entry* SettingsStore::WritableEntry(std::string_view name)
{
    if (currentKey_.empty() || !ValidName(name))
        return nullptr;
    if (Entry* e = const_cast<Entry*>(FindEntry(name)))
        return e;
    Section* section = FindSection(currentKey_);
    // Reached for a key opened while it existed only as a parent; the preamble is made first for
    // the same reason as in OpenKey.
    if (!section) {
        if (sections_.empty())
            sections_.push_back(Section{});
        sections_.push_back(Section{currentPath_, currentKey_, {}});
        section = &sections_.back();
    }
    Entry e;
    e.Name = std::string(name);
    // New names go after the section's existing lines; a value already there keeps its place.
    section->Entries.push_back(std::move(e));
    return &section->Entries.back();
}

bool SettingsStore::ValueExists(std::string_view name) const
{
    return FindEntry(name) != nullptr;
}

bool SettingsStore::ReadString(std::string_view name, std::string& value) const
{
    const Entry* e = FindEntry(name);
    if (!e)
        return false;
    value = e->IsInteger ? std::to_string(e->Integer) : e->Text;
    return true;
}

bool SettingsStore::ReadInteger(std::string_view name, int& value) const
{
    const Entry* e = FindEntry(name);
    if (!e || !e->IsInteger)
        return false;
    value = e->Integer;
    return true;
}

bool SettingsStore::WriteString(std::string_view name, std::string_view value)
{
    Entry* e = WritableEntry(name);
    if (!e)
        return false;
    e->IsInteger = false;
    // Clearing the other field leaves only the form that IsInteger selects for Serialize and the
    // reads.
    e->Integer = 0;
    e->Text = std::string(value);
    return true;
}

bool SettingsStore::WriteInteger(std::string_view name, int value)
{
    Entry* e = WritableEntry(name);
    if (!e)
        return false;
    e->IsInteger = true;
    e->Integer = value;
    e->Text.clear();
    return true;
}

bool SettingsStore::DeleteValue(std::string_view name)
{
    Section* section = FindSection(currentKey_);
    if (!section)
        return false;
    const std::string folded = LowerAscii(name);
    // Stopping at the first match is enough, since Parse and WritableEntry keep each folded name
    // once per section.
    for (auto it = section->Entries.begin(); it != section->Entries.end(); ++it) {
        if (!it->Name.empty() && LowerAscii(it->Name) == folded) {
            section->Entries.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace ombrix::platform
