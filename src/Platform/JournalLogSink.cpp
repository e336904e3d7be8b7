/*
 * Writes log records to the systemd journal as structured fields, with the level mapped to a
 * syslog priority. A factory chooses between this sink and the standard error one by a single
 * check at the time of its call.
 */
#include "Platform/JournalLogSink.hpp"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <syslog.h>

namespace velkaro {
namespace {

int priority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return LOG_INFO;
}

} // namespace

void JournalLogSink::write(const LogRecord& record) {
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority(record.level),
                    "SYSLOG_IDENTIFIER=%s", record.subsystem.c_str(), "CATEGORY=%s", record.category.c_str(),
                    nullptr);
}

std::shared_ptr<LogSink> JournalLogSink::makeDefault() {
    // Sending needs write access, so a socket this process cannot write to counts like a missing
    // one.
    if (::access("/run/systemd/journal/socket", W_OK) == 0) return std::make_shared<JournalLogSink>();
    return std::make_shared<StderrLogSink>();
}

} // namespace velkaro
