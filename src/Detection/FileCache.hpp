#pragma once

#include "Detection/FileSignature.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velkaro {

// The per-path memory of one reader's parsed files: a file is parsed again only when its
// signature changed, and a file not looked up during a sample is forgotten at the end of
// that sample. A parse that produced nothing is remembered too, so a broken file is not
// read again until it changes. The cache never reads file contents itself.
//
// A plain value without locks: it belongs to one reader and is used on that reader's
// thread only.
template <class Value> struct FileCache {
    struct Entry {
        FileSignature signature;
        std::optional<Value> value;
        bool operator==(const Entry&) const = default;
    };
    struct Lookup {
        std::optional<Value> value; // absent when the last parse produced nothing
        FileSignature signature;
        bool operator==(const Lookup&) const = default;
    };

    std::unordered_map<std::string, Entry> entries;
    std::unordered_set<std::string> used; // looked up, and present, during the current sample

    // Nothing when the file has no signature (missing, unreachable, not a regular file):
    // its entry is dropped and `read` is not called. Otherwise the stored value when the
    // signature is unchanged, else what `read` returns, stored under the signature taken
    // before the read (a file that changes while it is read is read again next time).
    template <class Read> [[nodiscard]] std::optional<Lookup> value(const std::string& path, Read&& read) {
        const auto signature = FileSignature::of(path);
        if (!signature) {
            entries.erase(path);
            return std::nullopt;
        }
        used.insert(path);
        if (const auto found = entries.find(path);
            found != entries.end() && found->second.signature == *signature)
            return Lookup{found->second.value, *signature};
        std::optional<Value> parsed = std::forward<Read>(read)();
        entries.insert_or_assign(path, Entry{*signature, parsed});
        return Lookup{std::move(parsed), *signature};
    }

    // Called once at the end of every sample: forgets the files not looked up in it.
    void endSample() {
        std::erase_if(entries, [&](const auto& entry) { return !used.contains(entry.first); });
        used.clear();
    }

    bool operator==(const FileCache&) const = default;
};

} // namespace velkaro
