#include "serve/entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace pelorin {

bool entry_stays_inside(std::string_view name, const std::optional<std::string>& dir) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return false;
    }
    if (!dir) {
        return true;
    }
    const std::string path = *dir + "/" + std::string(name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return true;  // a plain entry, or none: the start tells which
    }
    char* target = ::realpath(path.c_str(), nullptr);
    char* home = ::realpath(dir->c_str(), nullptr);
    const bool inside = target != nullptr && home != nullptr &&
                        std::strncmp(target, home, std::strlen(home)) == 0 &&
                        target[std::strlen(home)] == '/';
    std::free(target);
    std::free(home);
    return inside;
}

std::vector<std::string> profile_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name[0] == '.') {
            continue;
        }
        std::string suffix = name.substr(name.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        struct stat status {};
        std::string path = dir;
        path.append("/").append(name);
        if (suffix == ".prf" && entry_stays_inside(name, dir) &&
            ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pelorin
