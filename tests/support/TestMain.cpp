#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CapturingErrorLog.h"
#include "ComponentTable.h"
#include "RegistryStore.h"
#include "ScopedRegistry.h"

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
    // Nor does any test touch the user's settings: the registry lives in a
    // folder of this run, removed at the end.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qx-test-registry-XXXXXX").string();
    const char* folder = ::mkdtemp(pattern.data());
    if (folder) {
        ScopedRegistry::RunFolder() = folder;
        RegistryStore::SetLocation(folder);
        // Nor the user's caches (the folder server's catalogue cache).
        ::setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (folder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return result;
}
