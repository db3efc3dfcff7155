// Console lines: up to 64 lines of any text through one session on a copy of
// the sample workspace; every answer must be one line of JSON. A line that
// would open a folder other than the workspace is left out: it could walk
// the whole machine.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Failure.h"
#include "FuzzSupport.h"
#include "SessionCheck.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSession.h"

namespace {

const std::filesystem::path& Workspace() {
    static const std::filesystem::path folder = [] {
        const auto copy = fuzzing::ScratchFolder() / "workspace";
        std::filesystem::copy(QX_EXAMPLE_WORKSPACE, copy, std::filesystem::copy_options::recursive);
        return copy;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    symlib::ConsoleSession::Options options;
    options.workspace = Workspace().string();
    options.store = (fuzzing::ScratchFolder() / "store").string();
    options.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
    symlib::ConsoleSession session(std::move(options));

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int count = 0; count < 64 && !input.empty(); ++count) {
        const size_t end = input.find('\n');
        const std::string line(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        try {
            const auto words = symlib::ConsoleSession::SplitLine(line);
            if (!words.empty() && words[0] == "open" && words.size() > 1) continue;
        } catch (const Failure&) {
            // The session answers such a line with an error.
        }
        fuzzing::Ask(session, line);
    }
    session.Teardown();
    return 0;
}
