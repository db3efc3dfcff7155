#pragma once
// An error-log service that keeps its records, installed for every test program.

#include <memory>
#include <vector>

#include "ErrorLog.h"

class CapturingErrorLog : public ErrorLog {
  public:
    void LogError(const std::string& source, const std::string& description, std::string& helpFile,
                  int32_t& helpContext, int32_t& number, std::string& procedure, int32_t& style,
                  int32_t& extra1, int32_t& extra2) override {
        records.push_back(
            {source, description, helpFile, helpContext, number, procedure, style, extra1, extra2});
    }
    std::vector<ErrorLogRecord> records;

    // The process's capturing log (registered by the test main), emptied.
    static CapturingErrorLog& Fresh();
    // The process's capturing log as it is.
    static CapturingErrorLog& Instance();
};
