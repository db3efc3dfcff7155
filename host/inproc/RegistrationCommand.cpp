/*
 * Runs the register and unregister commands: a component library is opened and its own entry point
 * does the work. Run has Parse read the arguments, points the registry store at the given folder,
 * settles the library path and then opens and calls the library. The exit code is 0 for success, 1
 * when the library answered with a code other than S_OK, and 2 when the command line was wrong or
 * something raised, such as a library that did not open.
 */
#include "RegistrationCommand.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "ComponentLoader.h"
#include "Failure.h"
#include "RegistryStore.h"
#include "SymbolLibraryServer.h"

namespace symlib::inproc {

namespace {

struct Request {
    std::string library;
    std::string store;
};

// 0 when the command line was understood.
int Parse(const char* command, const std::vector<std::string>& args, Request& request) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--store") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::cerr << "symlib " << command << ": --store needs a folder\n";
                return 2;
            }
            // Steps over the folder, so the loop does not read it as the library. A repeated
            // --store replaces the earlier one.
            request.store = args[++i];
        } else if (arg.rfind("--store=", 0) == 0) {
            // 8 is the length of "--store=", so "--store=/tmp/reg" leaves "/tmp/reg".
            request.store = arg.substr(8);
            if (request.store.empty()) {
                std::cerr << "symlib " << command << ": --store needs a folder\n";
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "symlib " << command << ": unknown option " << arg << '\n';
            return 2;
        } else if (request.library.empty()) {
            request.library = arg;
        } else {
            std::cerr << "symlib " << command << ": more than one library given\n";
            return 2;
        }
    }
    return 0;
}

int Run(const char* command, const std::vector<std::string>& args, bool registering) {
    Request request;
    if (int rc = Parse(command, args, request)) return rc;
    if (!request.store.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(request.store, ec);
        RegistryStore::SetLocation(request.store);
    }
    // A given "libx.so" becomes that file in the current folder; a default that comes back as a
    // bare name stays so, and dlopen searches for it.
    std::string path = request.library.empty() ? DefaultLibraryPath() : request.library;
    // dlopen takes a name without "/" from its search path, not from here.
    if (!request.library.empty() && path.find('/') == std::string::npos)
        path = (std::filesystem::current_path() / path).string();
    try {
        auto library = ComponentLibrary::Open(path);
        HRESULT hr = registering ? library->RegisterServer() : library->UnregisterServer();
        // S_FALSE and other success codes count as a refusal here too.
        if (hr != S_OK) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            std::cerr << "symlib " << command << ": " << library->Path() << " answered " << code
                      << '\n';
            return 1;
        }
        std::cout << (registering ? "registered " : "unregistered ")
                  << QX380_CLSID_ctlSymbolLibrary << ' ' << library->Path() << '\n';
        return 0;
    } catch (...) {
        std::cerr << "symlib " << command << ": " << CaughtFailure().description << '\n';
        return 2;
    }
}

}  // namespace

std::string DefaultLibraryPath() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto folder = program.parent_path();
        // For /opt/app/bin/symlib this tries /opt/app/lib first and then /opt/app/bin; the ".." is
        // folded away before returning.
        for (const auto& candidate :
             {folder / ".." / "lib" / QX380_LIBRARY_FILE, folder / QX380_LIBRARY_FILE}) {
            if (std::filesystem::is_regular_file(candidate, ec))
                return candidate.lexically_normal().string();
        }
    }
    return QX380_LIBRARY_FILE;
}

int RegisterMain(const std::vector<std::string>& args) { return Run("register", args, true); }
int UnregisterMain(const std::vector<std::string>& args) { return Run("unregister", args, false); }

}  // namespace symlib::inproc
