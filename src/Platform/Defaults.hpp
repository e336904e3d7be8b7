#pragma once

#include "Platform/Clocks.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkaro {

struct DefaultsDate {
    Date value = 0;
    bool operator==(const DefaultsDate&) const = default;
};
struct DefaultsData {
    std::string bytes;
    bool operator==(const DefaultsData&) const = default;
};

// One stored value with its type: Bool, Int, Double, String, Date, Data or [String].
using DefaultsValue =
    std::variant<bool, std::int64_t, double, std::string, DefaultsDate, DefaultsData, std::vector<std::string>>;

// The user defaults of one domain: typed values under string keys. A read of one type
// finds only a value stored with that type; a value of another type counts as absent.
// Safe to use from several threads.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    [[nodiscard]] virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const { return as<bool>(key); }
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const { return as<std::int64_t>(key); }
    [[nodiscard]] std::optional<double> real(std::string_view key) const { return as<double>(key); }
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const { return as<std::string>(key); }
    [[nodiscard]] std::optional<Date> date(std::string_view key) const {
        auto value = as<DefaultsDate>(key);
        if (!value) return std::nullopt;
        return value->value;
    }
    [[nodiscard]] std::optional<std::string> data(std::string_view key) const {
        auto value = as<DefaultsData>(key);
        if (!value) return std::nullopt;
        return value->bytes;
    }
    [[nodiscard]] std::optional<std::vector<std::string>> strings(std::string_view key) const {
        return as<std::vector<std::string>>(key);
    }

    void setBool(std::string_view key, bool value) { set(key, value); }
    void setInteger(std::string_view key, std::int64_t value) { set(key, value); }
    void setReal(std::string_view key, double value) { set(key, value); }
    void setString(std::string_view key, std::string value) { set(key, std::move(value)); }
    void setDate(std::string_view key, Date value) { set(key, DefaultsDate{value}); }
    void setData(std::string_view key, std::string bytes) { set(key, DefaultsData{std::move(bytes)}); }
    void setStrings(std::string_view key, std::vector<std::string> value) { set(key, std::move(value)); }

private:
    template <class T> [[nodiscard]] std::optional<T> as(std::string_view key) const {
        auto value = object(key);
        if (!value) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*value)) return std::move(*typed);
        return std::nullopt;
    }
};

// Defaults kept in memory only, for tests and for runs that must not touch the user's.
class MemoryDefaults final : public UserDefaults {
public:
    [[nodiscard]] std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

// Defaults of one domain in one JSON file, "<folder>/<domain>.json":
//   {"key": {"type": "Bool", "value": true}, "other": {"type": "Date", "value": 1760000000.5}}
// Data values are Base64 text. Every change rewrites the file atomically after reading
// back changes another process made since, so two writers lose neither's keys.
//
// A file is taken for defaults only when it is a JSON object whose every entry has that
// stored form: an object of exactly "type" (a string) and "value". Nothing the user had
// is lost, and nothing else is ever written: before anything is written, a file that is
// not defaults is set aside as it is and read as empty. It is moved aside, a link as the
// link itself (whatever it leads to is left alone), or copied aside when another name
// shares it (a hard link), whose contents and mode stay as they are. A defaults file
// with an entry nesting deeper than `json::maxDepth` (the other entries are read) is
// copied aside. Both go to the first free name of "<domain>.json.unreadable",
// ".unreadable.2" and so on, with mode 0600 for a file, so an earlier one is never
// replaced. Entries of an unknown type are kept as they are. A link to a defaults file
// is written through. An empty object is a defaults file when it is this store's own: not
// behind a link, or behind a symbolic link to a file of the store's own name (which
// removing the last key leaves empty); any other is set aside.
class FileDefaults final : public UserDefaults {
public:
    FileDefaults(std::filesystem::path folder, std::string domain);

    [[nodiscard]] std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    struct Signature {
        std::int64_t modified = 0;
        std::int64_t size = -1;
        std::uint64_t inode = 0;
        bool operator==(const Signature&) const = default;
    };
    // What the next save keeps aside first: nothing, a copy of the file (some entries
    // could not be read), or the whole file (or link), which did not read as defaults.
    enum class SetAside { nothing, copy, whole };

    void reloadIfChanged() const;
    [[nodiscard]] bool keepAside();
    void save();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable Signature loaded_;
    mutable std::map<std::string, DefaultsValue, std::less<>> values_;
    mutable std::map<std::string, std::string, std::less<>> unknown_; // key to raw JSON of an unknown type
    mutable SetAside setAside_ = SetAside::nothing;
};

// The defaults of a domain for the current user: $XDG_CONFIG_HOME/<domain>.json.
[[nodiscard]] std::unique_ptr<UserDefaults> openUserDefaults(const std::filesystem::path& configFolder,
                                                            std::string_view domain);

// Base64 (standard alphabet, with padding).
[[nodiscard]] std::string base64Encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

} // namespace velkaro
