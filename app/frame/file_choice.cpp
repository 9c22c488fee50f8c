// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/file_choice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/frame/controller.h"

namespace kestrum {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Extensions of the file types Kestrum reads or writes, and of the files
// users keep beside them: a name ending in one of these names a type.
const std::vector<std::string> kKnown = {".igc", ".kml", ".kmz", ".gpx", ".csv", ".olc", ".plt", ".wpt",
                                         ".dat", ".tnc", ".mps", ".log", ".txt", ".cup", ".fsdb", ".js",
                                         ".htm", ".html", ".xml", ".json", ".rte", ".gdb", ".png", ".jpg"};

bool known_type_extension(const std::string& ext) {
    return std::find(kKnown.begin(), kKnown.end(), ext) != kKnown.end();
}

}  // namespace

std::vector<std::string> filter_extensions(std::string_view filter) {
    std::vector<std::string> out;
    const size_t open = filter.rfind('(');
    const size_t close = filter.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
    std::string_view list = filter.substr(open + 1, close - open - 1);
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ') ++i;
        size_t j = i;
        while (j < list.size() && list[j] != ' ') ++j;
        const std::string_view pattern = list.substr(i, j - i);
        if (pattern.size() > 2 && pattern.substr(0, 2) == "*." && pattern.find_first_of("*?[", 2) == std::string_view::npos)
            out.push_back(lower(std::string(pattern.substr(1))));
        i = j;
    }
    return out;
}

std::string save_path_for_filter(const std::string& path, std::string_view filter) {
    const std::vector<std::string> exts = filter_extensions(filter);
    if (exts.empty() || path.empty() || path.back() == '/') return path;
    const std::filesystem::path p(path);
    const std::string ext = lower(p.extension().string());
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return path;
    if (!ext.empty() && known_type_extension(ext)) {
        std::filesystem::path replaced = p;
        replaced.replace_extension(exts.front());
        return replaced.string();
    }
    return path + exts.front();
}

namespace {
constexpr int kCmdOpenLog = 40117;
constexpr int kCmdOpenWaypoints = 40047;
constexpr int kCmdReadCtrFile = 40100;
constexpr const char* kOpenCaption = "Open file";
}  // namespace

int open_command_for(const std::string& path) {
    const std::string ext = lower(std::filesystem::path(path).extension().string());
    static const char* const kTracks[] = {".igc", ".kml", ".gpx", ".csv", ".plt", ".dat", ".tnc", ".mps", ".log"};
    static const char* const kWaypoints[] = {".wpt", ".cup", ".geo", ".utm", ".wpl", ".xcm", ".cupx"};
    static const char* const kAirspaces[] = {".txt", ".air", ".openair"};
    auto in = [&ext](const auto& list) { return std::find(std::begin(list), std::end(list), ext) != std::end(list); };
    if (in(kTracks)) return kCmdOpenLog;
    if (in(kWaypoints)) return kCmdOpenWaypoints;
    if (in(kAirspaces)) return kCmdReadCtrFile;
    return 0;
}

bool answer_with_pending(FileRequest& r, std::string& pending) {
    if (pending.empty() || r.save) return false;
    const std::string ext = lower(std::filesystem::path(pending).extension().string());
    for (size_t i = 0; i < r.filters.size(); ++i) {
        const std::vector<std::string> exts = filter_extensions(r.filters[i]);
        if (std::find(exts.begin(), exts.end(), ext) != exts.end()) {
            r.filterIndex = static_cast<int>(i) + 1;
            break;
        }
    }
    r.chosen = {pending};
    pending.clear();
    return true;
}

int open_file_directly(Controller& c, const std::string& path, std::string& pending) {
    // A drop or a recent file during a computation waits for it like a menu.
    if (c.computing() && !c.check_not_busy(kOpenCaption)) return -1;
    const std::string name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        c.error_box(kOpenCaption, "File not found" + std::string(kMessageContext) + path +
                                      " is not there any more (moved, renamed or on a drive not attached).");
        return -1;
    }
    const int id = open_command_for(path);
    if (id == 0) {
        c.error_box(kOpenCaption, "Unknown file type: " + name + std::string(kMessageContext) +
                                      "Open it with File > Open log, File > Open wpts. or CTR > Read CTR(s) from "
                                      "file, choosing its type in the file dialog.");
        return -1;
    }
    if (!c.command_available(id)) {
        c.error_box(kOpenCaption, "Opening " + name + " is not available in this version of Kestrum");
        return -1;
    }
    pending = path;
    c.execute(id);
    pending.clear();  // a command that refused before asking for its file
    return 0;
}

const std::vector<std::string>& known_file_extensions() { return kKnown; }

std::string file_kind(const FileRequest& r) {
    for (const std::string& f : r.filters) {
        const std::vector<std::string> exts = filter_extensions(f);
        if (!exts.empty()) return exts.front();
    }
    return r.title;
}

std::string start_folder(const FileRequest& r, const std::map<std::string, std::string>& last,
                         const std::string& documentsDir) {
    std::error_code ec;
    const bool usable = !r.folder.empty() && std::filesystem::is_directory(r.folder, ec);
    if (usable && r.folder != documentsDir) return r.folder;
    const auto it = last.find(file_kind(r));
    if (it != last.end() && std::filesystem::is_directory(it->second, ec)) return it->second;
    return usable ? r.folder : documentsDir;
}

}  // namespace kestrum
