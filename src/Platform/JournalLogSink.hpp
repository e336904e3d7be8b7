#pragma once

#include "Platform/Log.hpp"

#include <memory>

namespace velkaro {

// Sends records to the systemd journal with SYSLOG_IDENTIFIER set to the record's
// subsystem and a CATEGORY field; without a journal they go to standard error.
class JournalLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

    // The journal sink when the journal's socket exists, else standard error.
    [[nodiscard]] static std::shared_ptr<LogSink> makeDefault();
};

} // namespace velkaro
