#include "app/file_choice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kestrum {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Extensions of the file types Kestrum reads or writes, and of the files
// users keep beside them: a name ending in one of these names a type.
bool known_type_extension(const std::string& ext) {
    static const char* const kKnown[] = {".igc", ".kml", ".kmz", ".gpx", ".csv", ".olc", ".plt", ".wpt",
                                         ".dat", ".tnc", ".mps", ".log", ".txt", ".cup", ".fsdb", ".js",
                                         ".htm", ".html", ".xml", ".json", ".rte", ".gdb", ".png", ".jpg"};
    return std::find(std::begin(kKnown), std::end(kKnown), ext) != std::end(kKnown);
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

}  // namespace kestrum
