/*
 * Routes each logged message to one process-wide sink that can be swapped at run time. A logger
 * builds a record and hands it to whichever sink is current. One mutex guards the choice of sink,
 * and the capturing sink guards its records with a mutex of its own.
 */
#include "Platform/Log.hpp"

#include <cstdio>
#include <cstring>

namespace velkaro {
namespace {

std::mutex sinkMutex;

// Returns a reference to shared state, so callers hold `sinkMutex` while they use it.
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
    return sink;
}

} // namespace

void StderrLogSink::write(const LogRecord& record) {
    std::string line = record.category + ": " + record.message + "\n";
    // The whole line goes out in one call, so lines from several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& record : records_)
        if (record.category == category) result.push_back(record.message);
    return result;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    currentSink() = std::move(sink);
}

std::shared_ptr<LogSink> logSink() {
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

// `previous_` is read before the body installs the new sink. Nested captures must end in reverse
// order, or an inner one would be put back.
ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()), previous_(logSink()) {
    setLogSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

void Logger::log(LogLevel level, std::string message) const {
    // This copy keeps the sink alive if another thread replaces it meanwhile, and the write runs
    // without `sinkMutex`. With a null sink the message is dropped.
    auto sink = logSink();
    if (!sink) return;
    sink->write(LogRecord{subsystem_, category_, level, std::move(message)});
}

std::string systemErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return "POSIX " + std::to_string(errorNumber) + ": " + text;
}

} // namespace velkaro
