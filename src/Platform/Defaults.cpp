/*
 * Stores typed values under string keys, in memory or in a JSON file rewritten whole at each
 * change. Each public call of the file store takes the mutex, then compares the file's signature
 * with the one last loaded and rereads the file when they differ. A change then alters the maps in
 * memory and saves them. Loading only notes in `setAside_` what has to be kept; the keeping itself
 * happens in the next save, so a read never alters the disk. The private helpers take no lock and
 * rely on their caller holding it.
 */
#include "Platform/Defaults.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace velkaro {
namespace {

constexpr std::size_t maxDefaultsFileSize = 64 * 1024 * 1024;

const Logger& log() {
    static const Logger logger("UserDefaults");
    return logger;
}

// The tags written here are the strings `decode` compares with, so the two must change together:
// an entry with a tag `decode` does not know is kept but no longer found by a read. The integer 5
// becomes {"type": "Int", "value": 5}.
json::Json encode(const DefaultsValue& value) {
    struct Visitor {
        json::Json operator()(bool v) const { return {{"type", "Bool"}, {"value", v}}; }
        json::Json operator()(std::int64_t v) const { return {{"type", "Int"}, {"value", v}}; }
        json::Json operator()(double v) const { return {{"type", "Double"}, {"value", v}}; }
        json::Json operator()(const std::string& v) const { return {{"type", "String"}, {"value", v}}; }
        json::Json operator()(const DefaultsDate& v) const { return {{"type", "Date"}, {"value", v.value}}; }
        json::Json operator()(const DefaultsData& v) const {
            // JSON text cannot carry arbitrary bytes, so they travel as Base64.
            return {{"type", "Data"}, {"value", base64Encode(v.bytes)}};
        }
        json::Json operator()(const std::vector<std::string>& v) const { return {{"type", "[String]"}, {"value", v}}; }
    };
    return std::visit(Visitor{}, value);
}

// Whether `entry` has the form every stored value has, whether or not this version knows
// its type: {"type": <string>, "value": <any>}.
bool hasStoredForm(const json::Json& entry) {
    // With a size of two and both names present, no third member can exist. An entry with one
    // fails here, so its file is set aside rather than rewritten without that member.
    if (!entry.is_object() || entry.size() != 2) return false;
    const auto type = entry.find("type");
    return type != entry.end() && type->is_string() && entry.contains("value");
}

// Whether an empty object at `path` may be another program's file: `path` is a symbolic
// link to a file of another name, or another name shares the file (a hard link). A link
// to a file of this very name (kept in a dotfiles repository, say) leads to this store's
// own file, which removing its last key left empty.
bool mayBeAnotherProgramsFile(const std::filesystem::path& path) {
    struct stat entry{};
    // Looks at the name itself; `stat` would follow a link and so hide that there is one.
    if (::lstat(path.c_str(), &entry) != 0) return false;
    if (S_ISREG(entry.st_mode)) return entry.st_nlink > 1;
    if (!S_ISLNK(entry.st_mode)) return false;
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    // A link that cannot be resolved counts as another program's, so doubt leads to setting aside
    // rather than to overwriting.
    return error || target.filename() != path.filename();
}

// Nothing for an entry whose type this version does not know or whose value does not fit it.
std::optional<DefaultsValue> decode(const json::Json& entry) {
    const auto type = json::member(entry, "type") ? json::asString(*json::member(entry, "type")) : std::nullopt;
    const json::Json* value = json::member(entry, "value");
    if (!type || !value) return std::nullopt;
    if (*type == "Bool") {
        if (auto v = json::asBool(*value)) return DefaultsValue{*v};
    } else if (*type == "Int") {
        // A number written as 3.0 is not an integer in JSON and is refused here.
        if (value->is_number_integer())
            if (auto v = json::asInt(*value)) return DefaultsValue{*v};
    } else if (*type == "Double") {
        if (auto v = json::asDouble(*value)) return DefaultsValue{*v};
    } else if (*type == "String") {
        if (auto v = json::asString(*value)) return DefaultsValue{*v};
    } else if (*type == "Date") {
        if (auto v = json::asDouble(*value)) return DefaultsValue{DefaultsDate{*v}};
    } else if (*type == "Data") {
        if (auto text = json::asString(*value))
            if (auto bytes = base64Decode(*text)) return DefaultsValue{DefaultsData{*bytes}};
    } else if (*type == "[String]") {
        if (!value->is_array()) return std::nullopt;
        std::vector<std::string> strings;
        for (const auto& element : *value) {
            auto s = json::asString(element);
            // One element that is not a string refuses the whole list, so the caller keeps the raw
            // entry instead of a shortened list.
            if (!s) return std::nullopt;
            strings.push_back(*s);
        }
        return DefaultsValue{std::move(strings)};
    }
    return std::nullopt;
}

} // namespace

// The value is copied while the lock is held, so the result stays valid when another thread
// replaces or removes the key.
std::optional<DefaultsValue> MemoryDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// Replaces a value of any type, so a key holds one value of one type at a time.
void MemoryDefaults::set(std::string_view key, DefaultsValue value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

// The extension is appended as text, so a domain with dots keeps them all: "org.example.app" gives
// "org.example.app.json". The lock keeps the rule that loading happens under the mutex.
FileDefaults::FileDefaults(std::filesystem::path folder, std::string domain)
    : path_(std::move(folder) / (std::move(domain) + ".json")) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
}

// The signature joins modification time, size and inode. A missing file keeps the default size of
// -1, which is also how `loaded_` starts, so a store without a file returns at once with empty
// maps. A time of 5 s and 7 ns becomes 5'000'000'007.
void FileDefaults::reloadIfChanged() const {
    struct stat info{};
    Signature now;
    if (::stat(path_.c_str(), &info) == 0)
        now = {static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
               static_cast<std::int64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
    if (now == loaded_) return;
    // Recorded before the file is read: a file replaced in between then differs from this
    // signature and is read again at the next call. It also means an unreadable file is logged
    // once, not at every access.
    loaded_ = now;
    values_.clear();
    unknown_.clear();
    setAside_ = SetAside::nothing;
    if (now.size < 0) return; // no file: no values
    auto text = readSmallFile(path_, maxDefaultsFileSize);
    auto document = text ? json::parseObjectMembers(*text) : std::nullopt;
    if (!document) {
        log().error("Unreadable defaults file " + path_.string() + "; it is set aside on the next change");
        setAside_ = SetAside::whole;
        return;
    }
    // An empty object has every entry of the stored form, but behind a link it may be any
    // program's: only this store's own file is taken for an empty store.
    if (!std::all_of(document->object.begin(), document->object.end(), hasStoredForm) ||
        (document->object.empty() && mayBeAnotherProgramsFile(path_))) {
        log().error("The file " + path_.string() + " is not a defaults file; it is set aside on the next change");
        // Both maps are still empty here, so the domain reads as empty and the next save writes
        // only what is set from now on.
        setAside_ = SetAside::whole;
        return;
    }
    for (const auto& key : document->tooDeep) {
        log().error("The entry \"" + key + "\" of " + path_.string() +
                    " nests too deep to be read; the file is kept aside on the next change");
        // Such an entry is in neither map, so the next save would drop it; the copy is what
        // preserves it.
        setAside_ = SetAside::copy;
    }
    // Each entry lands in one of the two maps: decoded, or as raw JSON text that `save` writes
    // back.
    for (const auto& [key, entry] : document->object.items()) {
        if (auto value = decode(entry))
            values_.emplace(key, std::move(*value));
        else
            unknown_.emplace(key, json::dump(entry).value_or("null"));
    }
}

// Even a read checks the file, at the cost of one `stat`, so changes by another process are seen
// without a restart.
std::optional<DefaultsValue> FileDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// The reload has to come before the change: it clears the maps when the file has changed, which
// would discard a value set earlier in the call.
void FileDefaults::set(std::string_view key, DefaultsValue value) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    // `save` writes the unknown entries after the known ones, so a raw entry left under this key
    // would overwrite the new value.
    unknown_.erase(std::string(key));
    values_.insert_or_assign(std::string(key), std::move(value));
    save();
}

void FileDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    // The sum runs both erasures, where `||` could skip the second. Removing an absent key writes
    // nothing, and so sets nothing aside either.
    const bool had = values_.erase(std::string(key)) + unknown_.erase(std::string(key)) > 0;
    if (had) save();
}

// Returns true when the save may go on. After false, `setAside_` is unchanged, so the next change
// tries again.
bool FileDefaults::keepAside() {
    const std::filesystem::path base = path_.string() + ".unreadable";
    struct stat entry{};
    // A symbolic link is not a regular file here, so it is never counted as shared and takes the
    // moving branch.
    const bool regular = ::lstat(path_.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
    const bool shared = regular && entry.st_nlink > 1; // a hard link: another name has it too
    if (setAside_ == SetAside::whole && !shared) {
        // None of it is ours: it is moved aside as it is, a link as the link, so the save
        // writes a file of its own here and whatever a link leads to stays as it is.
        auto moved = moveToNumberedName(path_, base);
        if (!moved && moved.error() == std::errc::no_such_file_or_directory) return true; // gone meanwhile
        if (!moved) {
            log().error("Could not move " + path_.string() + " aside: " + moved.error().message() +
                        "; the change is not saved");
            return false;
        }
        // `chmod` follows links, so on a moved link it would change the mode of the file it leads
        // to.
        if (regular) (void)::chmod(moved->c_str(), 0600);
        log().notice("The unreadable defaults file " + path_.string() + " is kept as " + moved->string());
        return true;
    }
    // A copy is kept: of a file read in part, which is then written through as usual, or
    // of a whole file another name shares, whose name here is let go so that the save
    // writes a file of its own and the shared one keeps its contents and mode.
    auto bytes = readSmallFile(path_, maxDefaultsFileSize);
    // A failed read becomes an I/O error, which stops the save before the original is touched.
    const auto kept = bytes ? writeNumberedCopy(base, *bytes)
                            : std::expected<std::filesystem::path, std::error_code>(
                                  std::unexpected(std::make_error_code(std::errc::io_error)));
    if (!kept) {
        log().error("Could not keep the defaults file " + path_.string() + " aside: " + kept.error().message() +
                    "; the change is not saved");
        return false;
    }
    // The name is let go only once the copy exists. Removing it leaves the data under its other
    // name, and a name already gone is no failure.
    if (setAside_ == SetAside::whole && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        // Saved first, since the calls that build the message may change `errno`.
        const int error = errno;
        log().error("Could not let go of " + path_.string() + ", kept as " + kept->string() + ": " +
                    systemErrorText(error) + "; the change is not saved");
        return false;
    }
    log().notice("The defaults file " + path_.string() + " is kept as " + kept->string());
    return true;
}

// Expects the lock held and the maps freshly reloaded, as they replace the whole contents of the
// file.
void FileDefaults::save() {
    if (setAside_ != SetAside::nothing) {
        if (!keepAside()) return;
        // Cleared only after success, so later saves write directly until a reload finds something
        // to keep again.
        setAside_ = SetAside::nothing;
    }
    json::Json document = json::Json::object();
    for (const auto& [key, value] : values_) document[key] = encode(value);
    for (const auto& [key, raw] : unknown_)
        if (auto parsed = json::parse(raw)) document[key] = std::move(*parsed);
    auto text = json::dump(document);
    if (!text) {
        log().error("Defaults of " + path_.string() + " hold a non-finite number; the change is not saved");
        return;
    }
    // The error is not looked at: without the folder the write below fails, and that is logged.
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (auto written = writeFileAtomically(path_, *text + "\n", 0600); !written) {
        log().error("Could not write " + path_.string() + ": " + systemErrorText(written.error().value()));
        return;
    }
    // Takes over the signature of the file just written, so the next access does not mistake it
    // for another process's change and parse it again.
    struct stat info{};
    if (::stat(path_.c_str(), &info) == 0)
        loaded_ = {static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
}

// Opening creates neither folder nor file; the first save does.
std::unique_ptr<UserDefaults> openUserDefaults(const std::filesystem::path& configFolder, std::string_view domain) {
    return std::make_unique<FileDefaults>(configFolder, std::string(domain));
}

// Three bytes form a 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, indexes 19,
// 22, 5 and 46, "TWFu". A rest of two bytes gives three characters and one "=" ("Ma" is "TWE="), a
// rest of one gives two and "==" ("M" is "TQ==").
std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as an addition because `size() - 2` would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts, a byte of 0x80 or more could be sign-extended and spoil the bits
        // above it.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Strict: line breaks, blanks and missing padding are refused, while empty text decodes to empty
// bytes.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + static_cast<std::size_t>(j)];
            // Padding counts only in the last two places of the last group; elsewhere "=" has no
            // value and is refused, as in "T===".
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v[static_cast<std::size_t>(j)] = 0;
                ++padding;
                continue;
            }
            // Nothing but padding may follow padding, so "TQ=A" is refused.
            if (padding > 0) return std::nullopt;
            v[static_cast<std::size_t>(j)] = value(c);
            if (v[static_cast<std::size_t>(j)] < 0) return std::nullopt;
        }
        const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(n >> 16 & 255);
        // Each "=" stands for one byte less: "TQ==" gives 0x4D0000, of which only the top byte,
        // "M", is output.
        if (padding < 2) out += static_cast<char>(n >> 8 & 255);
        if (padding < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

} // namespace velkaro
