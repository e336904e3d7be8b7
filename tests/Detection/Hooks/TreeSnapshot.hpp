#pragma once

#include "Support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velkaro::testing {

// Every entry under a folder (links not followed): its kind, mode and bytes or link
// target. Two snapshots are equal when nothing on disk changed.
struct TreeSnapshot {
    struct Item {
        char kind = 'f'; // f file, d folder, l link, o other
        unsigned mode = 0;
        std::string content; // file bytes or link target
        bool operator==(const Item&) const = default;
    };
    std::map<std::string, Item> items;

    bool operator==(const TreeSnapshot&) const = default;

    static TreeSnapshot of(const std::filesystem::path& root) {
        TreeSnapshot snapshot;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            Item item;
            item.mode = info.st_mode & 07777;
            if (S_ISREG(info.st_mode)) {
                item.content = readFile(it->path());
            } else if (S_ISDIR(info.st_mode)) {
                item.kind = 'd';
            } else if (S_ISLNK(info.st_mode)) {
                item.kind = 'l';
                item.content = std::filesystem::read_symlink(it->path()).string();
            } else {
                item.kind = 'o';
            }
            snapshot.items[std::filesystem::relative(it->path(), root).string()] = item;
        }
        return snapshot;
    }

    [[nodiscard]] std::vector<std::string> paths() const {
        std::vector<std::string> result;
        for (const auto& [path, item] : items)
            result.push_back(path);
        return result;
    }
};

inline std::ostream& operator<<(std::ostream& out, const TreeSnapshot& snapshot) {
    for (const auto& [path, item] : snapshot.items)
        out << "\n  " << item.kind << " " << std::oct << item.mode << std::dec << " " << path << " ("
            << item.content.size() << " bytes)";
    return out;
}

} // namespace velkaro::testing
