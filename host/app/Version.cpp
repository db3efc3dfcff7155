/*
 * Gathers version texts and prints them for the version subcommand. The program's own version and
 * commit are fixed at build time, while the libraries are asked as the program runs.
 * RunVersionCommand picks between the plain line and the JSON built from CurrentVersionInfo.
 */
#include "host/app/Version.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unicode/uversion.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "host/app/BuildVersion.h"

#ifdef SYMLIB_WITH_QT
#include <QtCore/qglobal.h>
#endif

namespace symlib {

namespace {

std::string IcuVersionText() {
    UVersionInfo version{};
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(version, text);
    return text;
}

}  // namespace

VersionInfo CurrentVersionInfo() {
    VersionInfo info;
    info.version = SYMLIB_VERSION;
    info.commit = SYMLIB_COMMIT;
#ifdef SYMLIB_WITH_QT
    // Without Qt built in, info.qt stays empty, which VersionJson writes as null.
    info.qt = qVersion();
#endif
    info.sqlite = sqlite3_libversion();
    info.libpq = LibpqVersionText(PQlibVersion());
    info.icu = IcuVersionText();
    return info;
}

std::string VersionLine() { return std::string("symlib ") + SYMLIB_VERSION; }

std::string VersionJson(const VersionInfo& info) {
    // An ordered object, so that the fields come in the documented order.
    nlohmann::ordered_json json = {{"version", info.version}, {"commit", info.commit},
                                   {"qt", nullptr},           {"sqlite", info.sqlite},
                                   {"libpq", info.libpq},     {"icu", info.icu}};
    // The key already stands in third place as null; assigning to it replaces the value and leaves
    // the order alone.
    if (info.qt) json["qt"] = *info.qt;
    return json.dump();
}

std::string LibpqVersionText(int number) {
    if (number <= 0) return {};
    // 100000 is where two-part numbers start. Below it the middle part needs both steps: 90624 /
    // 100 is 906, and 906 % 100 is 6.
    if (number >= 100000)
        return std::to_string(number / 10000) + "." + std::to_string(number % 10000);
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

int RunVersionCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cout << VersionLine() << '\n';
        return 0;
    }
    // --json counts only as the sole argument; with a second word the usage is printed.
    if (args.size() == 1 && args[0] == "--json") {
        std::cout << VersionJson(CurrentVersionInfo()) << '\n';
        return 0;
    }
    std::cerr << "symlib version: usage: symlib " << kVersionUsage << '\n';
    return 2;
}

}  // namespace symlib
