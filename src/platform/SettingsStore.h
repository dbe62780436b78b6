#pragma once
// A registry-like store of typed values (text or integer) under key paths
// such as "software\ombrix", kept in one human-editable file per user.

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

// The per-user folder for settings and other data: $OMBRIX_HOME, else
// $XDG_CONFIG_HOME/ombrix, else ~/.config/ombrix. Absolute; not created here.
QString SettingsFolder();
// The settings file inside SettingsFolder().
QString SettingsFilePath();
// Creates the missing parts of a folder path with mode 0700; true when it exists afterwards.
bool EnsurePrivateFolder(const QString& path);

class SettingsStore {
public:
    explicit SettingsStore(QString filePath = SettingsFilePath());

    const QString& FilePath() const { return filePath_; }

    // Replaces the contents with the file's. A missing file gives an empty
    // store; false only when the file exists but cannot be read.
    bool Load();
    // Writes the whole store atomically (mode 0600). On failure the old file
    // is left as it was, the reason goes to the debug log and false returns.
    bool Save();
    // Why the last Save failed, in words for the user; empty after a success.
    const QString& SaveError() const { return saveError_; }

    // The file's text form, and parsing it (what cannot be understood is
    // kept as it is and written back unchanged).
    std::string Serialize() const;
    void Parse(std::string_view text);

    // A path that begins with "\" is taken from the root, otherwise relative
    // to the open key. Key paths and value names ignore ASCII letter case.
    bool OpenKey(std::string_view path, bool create);
    void CloseKey();
    const std::string& CurrentKey() const { return currentPath_; }
    bool KeyExists(std::string_view path) const;

    // Value operations on the open key; all fail while no key is open.
    bool ValueExists(std::string_view name) const;
    // Fails when the value is missing. An integer value reads as its decimal text.
    bool ReadString(std::string_view name, std::string& value) const;
    // Fails when the value is missing or not an integer.
    bool ReadInteger(std::string_view name, int& value) const;
    bool WriteString(std::string_view name, std::string_view value);
    bool WriteInteger(std::string_view name, int value);
    bool DeleteValue(std::string_view name);

private:
    bool SaveFailed(const QString& why);
    QString saveError_;
    struct Entry {
        std::string Name; // empty: a line kept as it was (comment, blank, unreadable)
        std::string Raw;
        bool IsInteger = false;
        int Integer = 0;
        std::string Text;
    };
    struct Section {
        std::string Path;   // as written in the file
        std::string Folded; // normalised for look-ups; empty for the lines before the first key
        std::vector<Entry> Entries;
    };

    std::string Resolve(std::string_view path) const;
    Section* FindSection(const std::string& folded);
    const Section* FindSection(const std::string& folded) const;
    const Entry* FindEntry(std::string_view name) const;
    Entry* WritableEntry(std::string_view name);

    QString filePath_;
    std::vector<Section> sections_;
    std::string currentPath_; // as given; empty when no key is open
    std::string currentKey_;  // folded
};

} // namespace ombrix::platform
