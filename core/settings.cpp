// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/read_file.h"
#include "core/write_file.h"

namespace kestrum {
namespace {

constexpr const char* kDocs = nullptr;  // default: the user's documents folder

#define KT(name, cap, def) SettingEntry{#name, SettingType::Text, cap, def, 0, &Settings::name, nullptr}
#define KN(name, def) SettingEntry{#name, SettingType::Number, 4, "", def, nullptr, &Settings::name}

const std::array<SettingEntry, kSettingCount> kTable = {{
    KT(PilotListName, 260, kDocs), KT(PilotListDir, 260, kDocs), KT(GoogleDir, 260, kDocs),
    KT(CompDir, 260, kDocs), KT(OziDir, 260, kDocs), KT(TrackLogDir, 260, kDocs),
    KT(WaypointDir, 260, kDocs), KT(CtrDir, 260, kDocs), KT(TraceDir, 260, kDocs),
    KT(Baudrate, 10, "9600"), KT(PortName, 80, "COM1"),
    KN(Port, 1), KN(AutoSetPort, 0), KN(LogFilter, 1), KN(LogExportExt, 1), KN(LogImportExt, 1),
    KN(WptExportExt, 1), KN(WptImportExt, 1), KN(CompTimeStart, 555674400), KN(CompTimeStop, 0),
    KN(CompWptNNN, 0), KN(CompMode, 0), KN(CompSpecial, 0), KN(TrackGapTime, 1200),
    KN(AddIgcToCompOut, 0), KN(AddKmlToCompOut, 0), KN(LoopFlightGap, 800), KN(VarioFilter, 0),
    KN(TimestampFilter, 0), KN(DownloadFilter, 0), KN(FlymasterPwrOff, 0), KN(UtcOffsetForTN, 0),
    KT(IgcDir, 260, kDocs), KT(IgcPilotName, 80, "None"), KT(IgcFlightNo, 80, "1"),
    KT(IgcContestId, 80, "1"), KT(IgcGliderType, 80, "None"), KT(IgcGliderId, 80, "None"),
    KT(IgcSite, 80, "None"), KT(IgcClass, 80, "None"),
    KN(IgcSaveMask, 5), KN(IgcAddEnl, 0),
    KT(OlcDir, 260, kDocs), KT(OlcFirstName, 80, ""), KT(OlcLastName, 80, ""),
    KT(OlcBirthDate, 80, ""), KT(OlcGliderClass, 80, ""), KT(OlcGliderType, 80, ""),
    KT(OlcCallSign, 80, ""), KT(OlcStartPlace, 80, ""), KT(OlcRegion, 8, ""),
    KN(OlcLongFileName, 0), KN(DsxDataMode, 0),
    KN(CsvAbsTime, 0), KN(CsvRelTime, 0), KN(CsvRelDist, 0), KN(CsvAccDist, 0), KN(CsvBearing, 0),
    KN(Csv400deg, 0), KN(CsvSpeed, 0), KN(CsvVario, 0), KN(CtrSegError, 10),
    KT(FtpAddress, 260, "ftp.example.com"), KT(FtpUserId, 260, "User ID"),
    KT(FtpRemoteName, 260, ""), KT(FtpLocalFolder, 260, kDocs),
    KN(FtpLocalFileExt, 1), KN(FtpPassiveMode, 0), KT(League, 32, "XContest"),
}};

#undef KT
#undef KN

constexpr const char* kSection = "[Kestrum]";

// Stored texts are one line: backslash, CR and LF are escaped.
std::string escape(std::string_view v) {
    // Each backslash is doubled first, so a stored "\\n" reads back as a backslash and n rather
    // than a line break.
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Reverses escape: "\n" gives LF, "\r" gives CR, and a backslash before any other character gives
// that character. A lone trailing backslash is kept as it is.
std::string unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// A REG_DWORD: any 32-bit pattern, written unsigned; a signed form is
// accepted too, for hand-edited negative offsets.
bool parse_number(std::string_view v, uint32_t& out) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // Parsing into 64 bits lets both "-3600" and "4294967295" be read before the range check
    // below.
    int64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return false;
    // Values from INT32_MIN up to UINT32_MAX are accepted. For example, -3600 is cast to
    // 4294963696, the same bit pattern as the signed value. `out` is written only on success, so a
    // failed parse leaves the target untouched.
    if (n < INT32_MIN || n > int64_t(UINT32_MAX)) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

struct IniLine {
    std::string text;  // the line as it was read
    std::string key;   // empty for section headers, comments, blanks
};

// Splits the file into lines and keys. Returns 0, or -1 with `error` set by the reader or by the
// checks here; `lines` is only appended to.
int read_lines(const std::filesystem::path& file, std::vector<IniLine>& lines, std::string& error) {
    // Settings files are a few kilobytes; anything this big is not one,
    // and reading it whole would take the memory of a much bigger program.
    // A FIFO or device in its place is refused unread (a start must not hang).
    std::string all;
    const int rc = read_regular_file(file.string(), kSettingsFileMaxBytes, all, error, "a settings file");
    if (rc == kReadFileTooLarge) {
        error = file.string() + " is larger than 1 MB, so it is no settings file of Kestrum's. It is left as it is; "
                                "move it away to start with fresh settings.";
        return -1;
    }
    // An empty file is not an error; it yields no lines.
    if (rc != kReadFileOk && rc != kReadFileEmpty) return -1;
    if (all.find('\0') != std::string::npos) {
        error = file.string() + " is not a text file, so it is no settings file of Kestrum's. It is left as it is; "
                                "move it away to start with fresh settings.";
        return -1;
    }
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        // CRLF files are read like LF files. The CR is dropped here, and save writes LF only.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        IniLine l{line, {}};
        size_t eq = line.find('=');
        // A key is the text before the first '='. A line starting with '=' gets an empty key and
        // so counts as no key, like comments and section headers.
        if (eq != std::string::npos && !line.empty() && line[0] != ';' && line[0] != '#' && line[0] != '[')
            l.key = line.substr(0, eq);
        lines.push_back(std::move(l));
        // After a final "\n", pos equals the size and the loop ends, so no empty trailing line is
        // added.
        pos = end + 1;
    }
    return 0;
}

std::map<std::string, std::string, std::less<>> values_of(const std::vector<IniLine>& lines) {
    std::map<std::string, std::string, std::less<>> m;
    for (const IniLine& l : lines)
        if (!l.key.empty()) m[l.key] = unescape(std::string_view(l.text).substr(l.key.size() + 1));
    return m;
}

// Reads one entry from `values`; on success into live and shadow, otherwise
// (missing, too long, not a number) the shadow's default into live.
void load_entry(const SettingEntry& e, const std::map<std::string, std::string, std::less<>>& values,
                Settings& live, Settings& shadow) {
    // Keys match exactly, including case and any spaces around the name.
    auto it = values.find(e.name);
    bool ok = false;
    if (it != values.end()) {
        if (e.type == SettingType::Text) {
            // A capacity counts the terminator, so a text of capacity 10 may hold at most 9 bytes.
            if (it->second.size() < e.capacity && it->second.find('\0') == std::string::npos) {
                live.*e.text = it->second;
                ok = true;
            }
        } else {
            ok = parse_number(it->second, live.*e.number);
        }
    }
    // A good value also becomes the shadow, the baseline against which save decides what changed.
    if (ok) {
        if (e.type == SettingType::Text) shadow.*e.text = live.*e.text;
        else shadow.*e.number = live.*e.number;
    } else {
        if (e.type == SettingType::Text) live.*e.text = shadow.*e.text;
        else live.*e.number = shadow.*e.number;
    }
}

bool equal_entry(const SettingEntry& e, const Settings& a, const Settings& b) {
    return e.type == SettingType::Text ? a.*e.text == b.*e.text : a.*e.number == b.*e.number;
}

// A variable that is set but empty is treated as unset.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string home_dir() { return env_or("HOME", "/"); }

}  // namespace

const std::array<SettingEntry, kSettingCount>& setting_table() { return kTable; }

// A linear, case-sensitive search through the table in its fixed order.
int find_setting(std::string_view name) {
    for (size_t i = 0; i < kTable.size(); ++i)
        if (name == kTable[i].name) return static_cast<int>(i);
    return -1;
}

std::string setting_text(const Settings& s, const SettingEntry& e) {
    // Numbers print unsigned, so an offset loaded as "-3600" is shown and saved as "4294963696".
    return e.type == SettingType::Text ? s.*e.text : std::to_string(s.*e.number);
}

int set_setting(Settings& s, std::string_view name, std::string_view value) {
    int i = find_setting(name);
    if (i < 0) return -1;
    const SettingEntry& e = kTable[static_cast<size_t>(i)];
    if (e.type == SettingType::Text) {
        // Only the length is checked here, against the same rule as loading: the size must be
        // below the capacity.
        if (value.size() >= e.capacity) return -1;
        s.*e.text = std::string(value);
        return 0;
    }
    return parse_number(value, s.*e.number) ? 0 : -1;
}

Settings default_settings(const std::string& documentsDir) {
    Settings s;
    for (const SettingEntry& e : kTable) {
        // A null text default means the folder passed in, which is how every folder entry gets the
        // documents folder.
        if (e.type == SettingType::Text) s.*e.text = e.textDefault ? e.textDefault : documentsDir;
        else s.*e.number = e.numberDefault;
    }
    return s;
}

// XDG_DOCUMENTS_DIR="$HOME/Docs" from the desktop's user-dirs.dirs.
static std::string user_dirs_documents(const std::string& home) {
    // This uses the same config root as the settings file itself.
    std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
    std::vector<IniLine> lines;
    std::string ignored;
    // The desktop file is read with the same size and NUL checks as a settings file. Its error
    // text is dropped because any failure just means "not found here".
    if (read_lines(std::filesystem::path(config) / "user-dirs.dirs", lines, ignored) < 0) return {};
    for (const IniLine& l : lines) {
        if (l.key != "XDG_DOCUMENTS_DIR") continue;
        std::string v = l.text.substr(l.key.size() + 1);
        // For example, "\"$HOME/Docs\"" with home /home/a becomes /home/a/Docs. Only an absolute
        // result is returned; anything else makes the search go on to later lines.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
        if (!v.empty() && v[0] == '/') return v;
    }
    return {};
}

std::string documents_dir() {
    // The environment variable wins outright and is not checked for being a directory.
    std::string docs = env_or("XDG_DOCUMENTS_DIR", "");
    if (!docs.empty()) return docs;
    std::string home = home_dir();
    docs = user_dirs_documents(home);
    std::error_code ec;
    // A path from user-dirs.dirs is used only if it exists as a directory now. Otherwise
    // ~/Documents is tried, then home itself.
    if (!docs.empty() && std::filesystem::is_directory(docs, ec)) return docs;
    std::filesystem::path d = std::filesystem::path(home) / "Documents";
    if (std::filesystem::is_directory(d, ec)) return d.string();
    return home;
}

SettingsPaths settings_paths_from_env() {
    SettingsPaths p;
    std::string config = env_or("XDG_CONFIG_HOME", home_dir() + "/.config");
    p.userFile = std::filesystem::path(config) / "kestrum" / "kestrum.ini";
    std::string dirs = env_or("XDG_CONFIG_DIRS", "/etc/xdg");
    size_t pos = 0;
    // The `<=` lets the last element be handled; then end is the size, and pos moves past it. For
    // example, "a::b" yields "a", an empty entry that is skipped, then "b".
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string d = dirs.substr(pos, end - pos);
        if (!d.empty()) {
            std::error_code ec;
            std::filesystem::path f = std::filesystem::path(d) / "kestrum" / "kestrum.ini";
            // The first folder holding a regular kestrum.ini wins, and later folders are not
            // looked at.
            if (std::filesystem::is_regular_file(f, ec)) {
                p.defaultFile = f;
                break;
            }
        }
        pos = end + 1;
    }
    return p;
}

SettingsStore::SettingsStore(SettingsPaths paths, std::string documentsDir)
    : paths_(std::move(paths)), documentsDir_(std::move(documentsDir)) {}

int SettingsStore::load(Settings& live, std::string& error) {
    // open_ is cleared first, so that every failure path below leaves save() doing nothing.
    open_ = false;
    shadow_ = default_settings(documentsDir_);
    // Whatever goes wrong below, the program runs on the built-in settings
    // (a blank port or folder would help no one) and never saves.
    const auto builtIn = [&] {
        // With an empty map every entry falls back, copying the shadow's defaults into live.
        for (const SettingEntry& e : kTable) load_entry(e, {}, live, shadow_);
        return -1;
    };
    std::error_code ec;
    const std::filesystem::path dir = paths_.userFile.parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return builtIn();
    }
    // The folder must be writable, as well as existing, before the store counts as open.
    if (::access(dir.c_str(), W_OK) != 0) {
        error = dir.string() + ": " + std::strerror(errno);
        return builtIn();
    }
    std::vector<IniLine> lines;
    // newStore_ makes the first save write every table entry, not only the changed ones.
    newStore_ = !std::filesystem::exists(paths_.userFile, ec);
    if (!newStore_) {
        if (read_lines(paths_.userFile, lines, error) < 0) return builtIn();
    } else if (paths_.defaultFile) {
        std::string ignored;
        // A default file that cannot be read is simply ignored, and the store starts from the
        // built-in defaults.
        if (read_lines(*paths_.defaultFile, lines, ignored) < 0) lines.clear();
    }
    auto values = values_of(lines);
    loadedExtras_.clear();
    // Extras come only from the user's own file; the default file seeds table values alone.
    if (!newStore_)
        for (const auto& [k, v] : values)
            if (find_setting(k) < 0) loadedExtras_[k] = v;
    // The values are built in a copy, and live is replaced only once every entry has been handled.
    Settings loaded = live;
    for (const SettingEntry& e : kTable) load_entry(e, values, loaded, shadow_);
    live = std::move(loaded);
    open_ = true;
    return 0;
}

int SettingsStore::save(const Settings& live) {
    if (!open_) return 0;
    std::vector<const SettingEntry*> changed;
    for (const SettingEntry& e : kTable)
        if (newStore_ || !equal_entry(e, live, shadow_)) changed.push_back(&e);
    std::vector<std::pair<std::string, std::string>> changedExtras;
    for (const auto& [k, v] : extras_) {
        auto it = loadedExtras_.find(k);
        // An empty extra is no extra: its line goes (when the file has one).
        if (it == loadedExtras_.end() ? !v.empty() : it->second != v) changedExtras.emplace_back(k, v);
    }
    if (changed.empty() && changedExtras.empty()) return 0;

    // Only changed values are written: keep whatever else the file holds
    // now (another instance may have saved since we loaded).
    std::vector<IniLine> lines;
    std::string ignored;
    std::error_code ec;
    // A file that cannot be read now (replaced meanwhile by something that
    // is no settings file) is left alone rather than overwritten.
    if (std::filesystem::exists(paths_.userFile, ec) && read_lines(paths_.userFile, lines, ignored) < 0) return -1;
    // A missing or empty file starts with the section header.
    if (lines.empty()) lines.push_back({kSection, {}});
    auto put = [&lines](const std::string& key, const std::string& value) {
        std::string text = key + "=" + escape(value);
        bool found = false;
        // Every line with the key is rewritten, so duplicates all take the new value. A key not
        // found is added at the end.
        for (IniLine& l : lines)
            if (l.key == key) {
                l.text = text;
                found = true;
            }
        if (!found) lines.push_back({text, key});
    };
    for (const SettingEntry* e : changed) put(e->name, setting_text(live, *e));
    for (const auto& extra : changedExtras) {
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        const std::string& k = extra.first;
        const std::string& v = extra.second;
        if (!v.empty()) put(k, v);
        else std::erase_if(lines, [&k](const IniLine& l) { return l.key == k; });
    }
    std::string out;
    // Every line, including the last, is written with a trailing LF.
    for (const IniLine& l : lines) out += l.text + "\n";

    // The file may hold the station's IGC signing key: it is written 0600
    // whatever mode an older file had (one made 0644 by hand or by an older
    // version); a symbolic link stays a link.
    if (write_private_file_atomic(paths_.userFile, out) != kWriteOk) return -1;
    // What is on disk now is the new baseline.
    for (const SettingEntry* e : changed) {
        // Only the entries written now become the new baseline; any others keep their old shadow.
        if (e->type == SettingType::Text) shadow_.*e->text = live.*e->text;
        else shadow_.*e->number = live.*e->number;
    }
    for (const auto& [k, v] : changedExtras) loadedExtras_[k] = v;
    newStore_ = false;
    // For example, two changed table values and one removed extra make 3.
    return static_cast<int>(changed.size() + changedExtras.size());
}

std::string SettingsStore::extra(std::string_view key) const {
    // A value set since load takes precedence over the loaded one. An unknown key gives "".
    auto it = extras_.find(key);
    if (it != extras_.end()) return it->second;
    auto l = loadedExtras_.find(key);
    return l != loadedExtras_.end() ? l->second : std::string();
}

void SettingsStore::set_extra(std::string_view key, std::string value) {
    // The value is only held here until save() compares it with the loaded extras and writes it.
    extras_[std::string(key)] = std::move(value);
}

}  // namespace kestrum
