/*
 * Turns a run's measurements into a JSON object and back, one key per reported field. Steps pass
 * through a shared name table in both directions, while the small readers at the top check the
 * type and range of each value. Decoding takes the keys in a fixed order, and the first one that
 * does not fit decides the error text, so no partly filled result reaches the caller. The keys are
 * spelled out once for writing and once for reading: a field added or renamed on one side only
 * makes a written report unreadable.
 */
#include "Detection/Lab/SmokeMeasurements.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

namespace velkaro {
namespace {

using Step = SmokeMeasurements::Step;

// Writing and reading both search this table, so a name cannot differ between them. The names are
// part of the report format: changing one makes reports written earlier fail to decode.
constexpr std::array<std::pair<Step, std::string_view>, 4> stepNames{{
    {Step::ok, "ok"},
    {Step::failed, "failed"},
    {Step::skipped, "skipped"},
    {Step::notRun, "notRun"},
}};

json::Decoded<int> requiredInt32(const json::Json& object, std::string_view key) {
    std::int64_t value = 0;
    VELKARO_TRY(value, json::requiredInt(object, key));
    // The range is checked on the 64-bit value, before it is narrowed: 2147483648 is refused here,
    // where the cast alone would turn it into -2147483648.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::unexpected("\"" + std::string(key) + "\" is out of range");
    return static_cast<int>(value);
}

// The array `key` of `object`, each item read by `read`; `what` names what an item must be.
template <class T, class Read>
json::Decoded<std::vector<T>> requiredArray(const json::Json& object, std::string_view key, Read read,
                                            std::string_view what) {
    const json::Json* array = json::member(object, key);
    if (!array) return std::unexpected("\"" + std::string(key) + "\" is missing");
    if (!array->is_array()) return std::unexpected("\"" + std::string(key) + "\" is not an array");
    // An empty array is a valid value and gives an empty vector; only a missing key or another
    // type is an error.
    std::vector<T> values;
    for (const json::Json& item : *array) {
        const std::optional<T> value = read(item);
        // One bad item refuses the whole array. Skipping it would shift the later items, and the
        // position in `cpuBySecond` is what tells which second a share belongs to.
        if (!value) return std::unexpected("\"" + std::string(key) + "\" holds something other than " + std::string(what));
        values.push_back(*value);
    }
    return values;
}

// An item beyond the range of int gives nothing, just like one that is no integer, so
// `requiredArray` reports both with the same text.
std::optional<int> asInt32(const json::Json& item) {
    const auto value = json::asInt(item);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

json::Decoded<Step> requiredStep(const json::Json& object, std::string_view key) {
    std::string text;
    VELKARO_TRY(text, json::requiredString(object, key));
    const auto step = SmokeMeasurements::step(text);
    if (!step) return std::unexpected("\"" + std::string(key) + "\" is no step: " + text);
    return *step;
}

} // namespace

std::string_view SmokeMeasurements::rawValue(Step step) {
    for (const auto& [value, name] : stepNames)
        if (value == step) return name;
    // Reached only by a value that has no row in the table. A new case of the enum needs its row
    // there, or it is written as "notRun" and read back as that step.
    return "notRun";
}

std::optional<Step> SmokeMeasurements::step(std::string_view rawValue) {
    for (const auto& [value, name] : stepNames)
        if (name == rawValue) return value;
    return std::nullopt;
}

json::Json SmokeMeasurements::encoded() const {
    json::Json object = json::Json::object();
    object["seconds"] = seconds;
    object["ticks"] = ticks;
    object["longestStallMs"] = longestStallMs;
    object["cpuPercent"] = cpuPercent;
    object["cpuBySecond"] = cpuBySecond;
    object["stepSeconds"] = stepSeconds;
    object["panelSeconds"] = panelSeconds;
    object["clicksIgnored"] = clicksIgnored;
    object["sceneEvaluations"] = sceneEvaluations;
    object["publishes"] = publishes;
    object["samples"] = samples;
    object["statusItem"] = statusItem;
    object["statusItemImage"] = statusItemImage;
    object["iconToggle"] = rawValue(iconToggle);
    object["settingsWindow"] = rawValue(settingsWindow);
    object["panel"] = rawValue(panel);
    return object;
}

json::Decoded<SmokeMeasurements> SmokeMeasurements::decode(const json::Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("the measurements are not an object"));
    // Fields without a key keep their defaults, so a decoded value equals the encoded one only if
    // those fields held their defaults as well.
    SmokeMeasurements m;
    VELKARO_TRY(m.seconds, json::requiredDouble(object, "seconds"));
    VELKARO_TRY(m.ticks, requiredInt32(object, "ticks"));
    VELKARO_TRY(m.longestStallMs, requiredInt32(object, "longestStallMs"));
    VELKARO_TRY(m.cpuPercent, json::requiredDouble(object, "cpuPercent"));
    VELKARO_TRY(m.cpuBySecond, requiredArray<double>(object, "cpuBySecond", json::asDouble, "a number"));
    VELKARO_TRY(m.stepSeconds, requiredArray<int>(object, "stepSeconds", asInt32, "a whole number"));
    VELKARO_TRY(m.panelSeconds, requiredArray<int>(object, "panelSeconds", asInt32, "a whole number"));
    VELKARO_TRY(m.clicksIgnored, requiredInt32(object, "clicksIgnored"));
    VELKARO_TRY(m.sceneEvaluations, requiredInt32(object, "sceneEvaluations"));
    VELKARO_TRY(m.publishes, requiredInt32(object, "publishes"));
    VELKARO_TRY(m.samples, requiredInt32(object, "samples"));
    VELKARO_TRY(m.statusItem, json::requiredBool(object, "statusItem"));
    VELKARO_TRY(m.statusItemImage, json::requiredBool(object, "statusItemImage"));
    VELKARO_TRY(m.iconToggle, requiredStep(object, "iconToggle"));
    VELKARO_TRY(m.settingsWindow, requiredStep(object, "settingsWindow"));
    VELKARO_TRY(m.panel, requiredStep(object, "panel"));
    return m;
}

} // namespace velkaro
