#include <gtest/gtest.h>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"

namespace {
std::shared_ptr<CapturingErrorLog>& TheLog() {
    static auto log = std::make_shared<CapturingErrorLog>();
    return log;
}
}  // namespace

CapturingErrorLog& CapturingErrorLog::Instance() { return *TheLog(); }

CapturingErrorLog& CapturingErrorLog::Fresh() {
    TheLog()->records.clear();
    return *TheLog();
}

int main(int argc, char** argv) {
    // Every test logs into memory; none writes the user's log file.
    ComponentTable::Register(CLSID_ErrorLog, [] { return TheLog(); });
    ErrorLogService::Release();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
