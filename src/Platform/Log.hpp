#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

// Where log records go. Implementations must accept records from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Writes "<category>: <message>" lines to standard error.
class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// Keeps every record, for tests.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    [[nodiscard]] std::vector<LogRecord> records() const;
    // Messages of one category, in order.
    [[nodiscard]] std::vector<std::string> messages(std::string_view category) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// The process-wide sink. Starts as standard error; the application installs the journal.
void setLogSink(std::shared_ptr<LogSink> sink);
[[nodiscard]] std::shared_ptr<LogSink> logSink();

// Installs a capturing sink for the lifetime of the object and restores the previous one.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CapturingLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

inline constexpr std::string_view appSubsystem = "com.velkaro.app";
inline constexpr std::string_view helperSubsystem = "com.velkaro.app.helper";

// A logger for one category (one per type that logs: "PowerKeeper", "Hooks", ...).
// Dynamic values are logged in the clear; never pass a secret.
class Logger {
public:
    explicit Logger(std::string category, std::string subsystem = std::string(appSubsystem))
        : category_(std::move(category)), subsystem_(std::move(subsystem)) {}

    void log(LogLevel level, std::string message) const;
    void debug(std::string message) const { log(LogLevel::debug, std::move(message)); }
    void info(std::string message) const { log(LogLevel::info, std::move(message)); }
    void notice(std::string message) const { log(LogLevel::notice, std::move(message)); }
    void error(std::string message) const { log(LogLevel::error, std::move(message)); }
    void fault(std::string message) const { log(LogLevel::fault, std::move(message)); }

    [[nodiscard]] const std::string& category() const { return category_; }

private:
    std::string category_;
    std::string subsystem_;
};

// A system error as it is logged: its domain, a blank, its code, a colon, a blank and
// its description ("POSIX 2: No such file or directory").
[[nodiscard]] std::string systemErrorText(int errorNumber);

} // namespace velkaro
