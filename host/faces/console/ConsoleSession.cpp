#include "host/faces/console/ConsoleSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <istream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "Conversions.h"
#include "RegistryStore.h"
#include "RegistryTools.h"
#include "SystemInfo.h"
#include "Widgets.h"
#include "ctlSymbolLibrary.h"
#include "host/app/HostObjects.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSearch.h"
#include "host/servers/folder/FolderWorkspaceServer.h"
#include "host/servers/postgres/TeamLibrarySource.h"

namespace symlib {
namespace {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

constexpr float kTwipsPerPixel = 15;

[[noreturn]] void Usage(const std::string& text) {
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "usage: " + text);
}

void Arity(const Args& args, size_t count, const std::string& usage) {
    if (args.size() != count) Usage(usage);
}

// Where a number starts for from_chars, which takes a "-" itself: past one
// optional "+". Null when a second sign follows it ("+-5"): a number takes
// one sign.
const char* PastPlus(const char* begin, const char* end) {
    if (begin == end || *begin != '+') return begin;
    ++begin;
    return begin != end && (*begin == '-' || *begin == '+') ? nullptr : begin;
}

template <class Int>
Int ParseInteger(const std::string& text, const std::string& what) {
    Int value{};
    const char* end = text.data() + text.size();
    const char* begin = PastPlus(text.data(), end);
    auto [ptr, ec] = begin ? std::from_chars(begin, end, value)
                           : std::from_chars_result{end, std::errc::invalid_argument};
    if (text.empty() || ec != std::errc() || ptr != end)
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              what + " \"" + text + "\" is not a whole number in range");
    return value;
}

double ParseNumber(const std::string& text, const std::string& what) {
    double value = 0;
    const char* end = text.data() + text.size();
    const char* begin = PastPlus(text.data(), end);
    auto [ptr, ec] = begin ? std::from_chars(begin, end, value)
                           : std::from_chars_result{end, std::errc::invalid_argument};
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              what + " \"" + text + "\" is not a number");
    return value;
}

bool ParseBool(const std::string& text, const std::string& what) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true") return true;
    if (lower == "false") return false;
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          what + " \"" + text + "\" is neither true nor false");
}

Json ToJson(const Variant& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
                return Json(v);
            else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>)
                return Json(static_cast<int64_t>(v));
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return Json(static_cast<double>(v));
            else
                return Json(nullptr);
        },
        value.value());
}

Json ToJson(const FailureRecord& failure) {
    return Json{{"number", failure.number},
                {"source", failure.source},
                {"description", failure.description}};
}

Json ToJson(const ErrorLogRecord& r) {
    return Json{{"source", r.source},     {"description", r.description},
                {"helpFile", r.helpFile}, {"helpContext", r.helpContext},
                {"number", r.number},     {"procedure", r.procedure},
                {"style", r.style},       {"extra1", r.extra1},
                {"extra2", r.extra2}};
}

Json Geometry(const Widget& w) {
    return Json{{"left", w.Left()}, {"top", w.Top()}, {"width", w.Width()}, {"height", w.Height()}};
}

Json Document(const std::shared_ptr<XmlDocument>& doc) {
    if (!doc) return nullptr;
    return doc->Xml();
}

RegistryStore::Handle ParseRoot(const std::string& text) {
    if (text == "HKCU" || text == "HKEY_CURRENT_USER") return RegistryStore::RootCurrentUser;
    if (text == "HKLM" || text == "HKEY_LOCAL_MACHINE") return RegistryStore::RootLocalMachine;
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          "The registry root \"" + text + "\" is neither HKCU nor HKLM");
}

[[noreturn]] void StoreFailure(const std::string& what, int32_t status) {
    Raise(FailureNumber::PathFileAccessError, "symlib.registry",
          what + ": the store answered status " + std::to_string(status));
}

Json RegistryGet(RegistryStore::Handle root, const std::string& key, const std::string& name) {
    // The store takes C strings: a NUL would cut the name and read another.
    if (key.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
        StoreFailure("The key or value name holds a NUL character",
                     RegistryStore::StatusInvalidParameter);
    RegistryStore::Handle handle = RegistryStore::InvalidHandle;
    int32_t status =
        RegistryStore::OpenKey(root, key.c_str(), 0, RegistryStore::AccessQueryValue, &handle);
    if (status == RegistryStore::StatusNotFound) return nullptr;
    if (status != RegistryStore::StatusSuccess) StoreFailure("Opening the key", status);
    struct Closer {
        RegistryStore::Handle h;
        ~Closer() { RegistryStore::CloseKey(h); }
    } closer{handle};

    uint32_t type = 0, size = 0;
    status = RegistryStore::QueryValue(handle, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == RegistryStore::StatusNotFound) return nullptr;
    if (status != RegistryStore::StatusSuccess) StoreFailure("Reading the value", status);
    std::vector<unsigned char> data(size);
    if (size > 0) {
        status =
            RegistryStore::QueryValue(handle, name.c_str(), nullptr, &type, data.data(), &size);
        if (status != RegistryStore::StatusSuccess) StoreFailure("Reading the value", status);
        data.resize(size);
    }
    if (type == RegistryStore::TypeDword && data.size() == 4) {
        int32_t value = 0;
        std::memcpy(&value, data.data(), 4);
        return Json{{"type", "REG_DWORD"}, {"value", value}};
    }
    if (type == RegistryStore::TypeSz) {
        std::string text(data.begin(), data.end());
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return Json{{"type", "REG_SZ"}, {"value", text}};
    }
    static const char* const hex = "0123456789abcdef";
    std::string bytes;
    for (unsigned char b : data) {
        bytes += hex[b >> 4];
        bytes += hex[b & 0xF];
    }
    const std::string typeName =
        type == RegistryStore::TypeBinary ? "REG_BINARY" : "type " + std::to_string(type);
    return Json{{"type", typeName}, {"value", bytes}};
}

// ---- Texts that are not UTF-8 ------------------------------------------------
//
// Names from the disk may hold any bytes; JSON strings carry UTF-8 only. Such
// a text travels as {"bytes":"HEX"}, its bytes in hexadecimal, in the
// answers, and a JSON line takes the same object wherever it takes a string,
// so that every name an answer shows can be given back.

// True for well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

Json BytesForm(const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    std::string digits;
    digits.reserve(text.size() * 2);
    for (unsigned char b : text) {
        digits += hex[b >> 4];
        digits += hex[b & 0xF];
    }
    return Json{{"bytes", digits}};
}

// Every string of the answer that is not UTF-8 in its bytes form.
void MakeLossless(Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!IsUtf8(text)) value = BytesForm(text);
    } else if (value.is_structured()) {
        for (auto& element : value) MakeLossless(element);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of one element of a JSON line: a string, or {"bytes":"HEX"}.
std::string WordOf(const Json& word) {
    if (word.is_string()) return word.get<std::string>();
    if (word.is_object() && word.size() == 1 && word.contains("bytes") &&
        word["bytes"].is_string()) {
        const auto& digits = word["bytes"].get_ref<const std::string&>();
        std::string bytes;
        bool good = digits.size() % 2 == 0;
        for (size_t i = 0; good && i < digits.size(); i += 2) {
            const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
            good = high >= 0 && low >= 0;
            bytes += static_cast<char>(high * 16 + low);
        }
        if (good) return bytes;
        Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
              "A {\"bytes\"} element must hold an even number of hexadecimal digits");
    }
    Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
          "Every element of a JSON line must be a string or {\"bytes\":\"HEX\"}");
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// ---- Session ---------------------------------------------------------------------

ConsoleSession::ConsoleSession(Options options) : m_options(std::move(options)) {
    m_log = m_options.log ? m_options.log : std::make_shared<SessionErrorLog>();
    SessionErrorLog::Install(m_log);
    if (m_options.store) {
        const std::string& folder = *m_options.store;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            m_storeProblem = "the registry store folder " + folder + " cannot be made (" +
                             ec.message() + "): settings are neither read nor kept";
        else if (::access(folder.c_str(), R_OK | X_OK) != 0)
            m_storeProblem = "the registry store folder " + folder + " cannot be entered (" +
                             std::strerror(errno) + "): settings are neither read nor kept";
        else if (::access(folder.c_str(), W_OK) != 0)
            m_storeProblem = "the registry store folder " + folder + " cannot be written (" +
                             std::strerror(errno) + "): settings are read but not kept";
        RegistryStore::SetLocation(folder);
    }
    SystemInfo::SetTwipsPerPixel(kTwipsPerPixel, kTwipsPerPixel);
    RegisterSymbolBehaviour();

    m_server = FolderDatabaseServer::Create();
    if (!m_options.teamServer.empty()) {
        try {
            team::TeamLibrarySource::Options teamOptions;
            teamOptions.conninfo = m_options.teamServer;
            teamOptions.workspace = m_options.teamWorkspace;
            m_team = team::TeamLibrarySource::Create(std::move(teamOptions));
        } catch (...) {
            m_teamFailure = CaughtFailure();
        }
    }
    m_host = std::make_shared<DrawingApplication>(m_server);
    m_site = std::make_shared<MemoryWidgetSite>();
    m_control = std::make_unique<ctlSymbolLibrary>(m_site);
    try {
        m_control->UserControl_Show();
    } catch (...) {
        m_startupFailure = CaughtFailure();
    }
    m_control->SetApplicationObject(m_host);
    m_search = std::make_unique<ConsoleSearch>(*m_control, *m_host, m_server);
}

ConsoleSession::~ConsoleSession() { Teardown(); }

void ConsoleSession::Teardown() {
    if (!m_control) return;
    m_search.reset();
    // The listener stops before the panel goes, so nothing is left to deliver.
    if (m_team) m_team.reset();
    m_control->UserControl_Terminate();
    m_control.reset();
}

std::vector<std::string> ConsoleSession::SplitLine(const std::string& line) {
    const std::string text = Trim(line);
    std::vector<std::string> words;
    if (!text.empty() && text.front() == '[') {
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array())
            Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
                  "The line is not a JSON array of strings");
        for (const auto& word : parsed) words.push_back(WordOf(word));
        return words;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const auto start = text.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        const auto end = text.find_first_of(" \t", start);
        words.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        pos = end == std::string::npos ? text.size() : end;
    }
    return words;
}

std::optional<std::string> ConsoleSession::Handle(const std::string& line) {
    const std::string text = Trim(line);
    if (text.empty() || text.front() == '#') return std::nullopt;

    Json answer;
    answer["cmd"] = nullptr;
    std::optional<Json> result;
    std::optional<FailureRecord> failure;
    Json extra = Json::object();
    try {
        Args words = SplitLine(text);
        if (words.empty()) Usage("a command and its arguments");
        const std::string cmd = words.front();
        answer["cmd"] = cmd;
        Args args(words.begin() + 1, words.end());
        if (m_finished || !m_control)
            Raise(FailureNumber::InvalidProcedureCall, kConsoleSource, "The session has ended");
        ctlSymbolLibrary& control = *m_control;
        if (m_team) {
            if (auto update = m_team->Poll()) {
                // The copy closes (2) and opens again (3): the panel reloads.
                update->events = {WorkspaceEventCode::Close, WorkspaceEventCode::Open};
                m_server->OpenWorkspace(m_team->Folder());
                answer["library"] = Json{{"events", update->events},
                                         {"added", update->added},
                                         {"changed", update->changed},
                                         {"removed", update->removed},
                                         {"revision", update->revision}};
            }
        }

        if (cmd == "open" && (m_team || m_teamFailure) && args.empty()) {
            if (m_teamFailure)
                Raise(m_teamFailure->number, m_teamFailure->source, m_teamFailure->description);
            if (m_teamOpen) {
                m_team->Detach();
                m_teamOpen = false;
                m_server->CloseWorkspace();
            }
            m_team->Prepare(nullptr);
            m_team->Attach();
            m_teamOpen = true;
            m_server->OpenWorkspace(m_team->Folder());
            result = Json{{"workspace", m_team->Workspace()},
                          {"server", m_team->ServerDescription()},
                          {"symbolRoot", m_server->WorkspaceFolder() + "/Symbols"},
                          {"offline", m_team->ReadOnly()}};
        } else if (cmd == "close" && m_team) {
            Arity(args, 0, "close");
            m_team->Detach();
            m_teamOpen = false;
            m_server->CloseWorkspace();
        } else if (cmd == "open") {
            if (args.size() > 1) Usage("open [FOLDER]");
            const std::string folder = args.empty() ? m_options.workspace : args[0];
            if (folder.empty())
                Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
                      "No workspace folder given");
            m_server->OpenWorkspace(folder);
            result = Json{{"workspace", m_server->WorkspaceFolder()},
                          {"symbolRoot", m_server->WorkspaceFolder() + "/Symbols"}};
        } else if (cmd == "close") {
            Arity(args, 0, "close");
            m_server->CloseWorkspace();
        } else if (cmd == "event") {
            Arity(args, 1, "event N");
            m_server->FireEvent(ParseInteger<int32_t>(args[0], "The event code"));
        } else if (cmd == "bind") {
            Arity(args, 0, "bind");
            control.SetApplicationObject(m_host);
        } else if (cmd == "unbind") {
            Arity(args, 0, "unbind");
            control.SetApplicationObject(nullptr);
        } else if (cmd == "quit") {
            Arity(args, 0, "quit");
            Teardown();
            m_finished = true;
        } else if (cmd == "reset-tree") {
            Arity(args, 1, "reset-tree NAME");
            control.ResetTree(args[0]);
        } else if (cmd == "reload") {
            Arity(args, 0, "reload");
            control.ReloadFolders();
        } else if (cmd == "click") {
            Arity(args, 1, "click KEY");
            control.TreeView1().ClickNode(args[0]);
        } else if (cmd == "select") {
            ListView& list = control.KLListView1();
            const std::set<std::string> keys(args.begin(), args.end());
            for (const auto& key : keys) {
                if (!list.FindItem(key))
                    Raise(FailureNumber::ElementNotFound, kConsoleSource,
                          "The list has no item with the key \"" + key + "\"");
            }
            for (const auto& item : list.Items()) item->SetSelected(keys.count(item->Key()) > 0);
        } else if (cmd == "select-text") {
            // Items by their display text, for scripts that do not know where
            // the workspace lies (the keys are full paths).
            ListView& list = control.KLListView1();
            const std::set<std::string> texts(args.begin(), args.end());
            for (const auto& wanted : texts) {
                const bool found =
                    std::any_of(list.Items().begin(), list.Items().end(),
                                [&](const auto& item) { return item->Text() == wanted; });
                if (!found)
                    Raise(FailureNumber::ElementNotFound, kConsoleSource,
                          "The list has no item with the text \"" + wanted + "\"");
            }
            for (const auto& item : list.Items()) item->SetSelected(texts.count(item->Text()) > 0);
        } else if (cmd == "mouse-up") {
            if (args.empty() || args.size() > 2) Usage("mouse-up BUTTON [large|small|none]");
            const auto button = ParseInteger<int16_t>(args[0], "The button");
            std::optional<size_t> choice;
            if (args.size() == 2) {
                if (args[1] == "large")
                    choice = 0;
                else if (args[1] == "small")
                    choice = 1;
                else if (args[1] != "none")
                    Usage("mouse-up BUTTON [large|small|none]");
            }
            auto menu = m_site->Menu();
            const size_t shownBefore = menu ? menu->ShownMenus().size() : 0;
            if (menu) menu->SetNextChoice(choice);
            if (control.KLListView1().mouseUp) control.KLListView1().mouseUp(button, 0, 0, 0);
            if (menu && menu->ShownMenus().size() > shownBefore) {
                const auto& shown = menu->ShownMenus().back();
                Json entries = Json::array();
                for (const auto& entry : shown.entries)
                    entries.push_back(Json{{"caption", entry.caption}, {"checked", entry.checked}});
                result = Json{{"menu", Json{{"title", shown.title}, {"entries", entries}}},
                              {"view", control.KLListView1().ViewMode()}};
            }
            if (menu) menu->SetNextChoice(std::nullopt);
        } else if (cmd == "resize") {
            Arity(args, 2, "resize X Y");
            const auto x = ParseInteger<int32_t>(args[0], "X");
            control.ResizeLayout(x, ParseInteger<int32_t>(args[1], "Y"));
        } else if (cmd == "drag") {
            Arity(args, 3, "drag tree|list over|drop Y");
            Widget* target = nullptr;
            if (args[0] == "tree")
                target = &control.TreeView1();
            else if (args[0] == "list")
                target = &control.KLListView1();
            else
                Usage("drag tree|list over|drop Y");
            const float y = static_cast<float>(ParseNumber(args[2], "Y"));
            Widget* source = &control.imgSeparator();
            if (args[1] == "over") {
                if (target->drag.dragOver) target->drag.dragOver(source, 0, y, 0);
            } else if (args[1] == "drop") {
                if (target->drag.dragDrop) target->drag.dragDrop(source, 0, y);
            } else {
                Usage("drag tree|list over|drop Y");
            }
        } else if (cmd == "save-visibility") {
            Arity(args, 0, "save-visibility");
            control.SaveVisibility();
        } else if (cmd == "restore-visibility") {
            Arity(args, 0, "restore-visibility");
            control.RestoreVisibility();
        } else if (cmd == "pane") {
            Arity(args, 1, "pane visible|hidden|absent");
            if (args[0] == "absent") {
                m_host->SetPanePresent(false);
            } else if (args[0] == "visible" || args[0] == "hidden") {
                m_host->SetPanePresent(true);
                m_host->PanesOfHost()->SymbolLibrary()->SetVisibleByUser(args[0] == "visible");
            } else {
                Usage("pane visible|hidden|absent");
            }
        } else if (cmd == "pane-width") {
            Arity(args, 1, "pane-width N");
            const double width = ParseNumber(args[0], "The width");
            auto pane = m_host->PanesOfHost()->SymbolLibrary();
            if (!pane)
                Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
                      "The host has no \"Symbol Library\" pane");
            pane->SetWidth(width);
        } else if (cmd == "window-width") {
            Arity(args, 1, "window-width N");
            m_host->SetWindowWidth(ParseNumber(args[0], "The width"));
        } else if (cmd == "display-state") {
            Arity(args, 1, "display-state N");
            m_host->SetDisplayState(ParseInteger<int32_t>(args[0], "The display state"));
        } else if (cmd == "active-drawing") {
            Arity(args, 1, "active-drawing yes|no");
            if (args[0] != "yes" && args[0] != "no") Usage("active-drawing yes|no");
            m_host->SetHasActiveDrawing(args[0] == "yes");
        } else if (cmd == "state") {
            Arity(args, 0, "state");
            Json tree = Json::array();
            for (const auto& node : control.TreeView1().Nodes()) {
                auto parent = node->Parent();
                tree.push_back(Json{{"key", node->Key()},
                                    {"text", node->Text()},
                                    {"parent", parent ? Json(parent->Key()) : Json(nullptr)},
                                    {"expanded", node->Expanded()},
                                    {"selected", node->Selected()}});
            }
            Json list = Json::array();
            for (const auto& item : control.KLListView1().Items())
                list.push_back(Json{
                    {"key", item->Key()}, {"text", item->Text()}, {"selected", item->Selected()}});
            result = Json{{"tree", tree},
                          {"list", list},
                          {"view", control.KLListView1().ViewMode()},
                          {"geometry", Json{{"control", Geometry(control.Surface())},
                                            {"TreeView1", Geometry(control.TreeView1())},
                                            {"imgSeparator", Geometry(control.imgSeparator())},
                                            {"Picture1", Geometry(control.Picture1())},
                                            {"KLListView1", Geometry(control.KLListView1())}}}};
        } else if (cmd == "reg-get") {
            Arity(args, 3, "reg-get HKCU|HKLM KEY NAME");
            result = RegistryGet(ParseRoot(args[0]), args[1], args[2]);
        } else if (cmd == "reg-set") {
            Arity(args, 5, "reg-set HKCU|HKLM KEY NAME dword|sz VALUE");
            const auto root = ParseRoot(args[0]);
            int32_t status = 0;
            if (args[3] == "dword") {
                const auto value = ParseInteger<int64_t>(args[4], "The value");
                if (value < std::numeric_limits<int32_t>::min() ||
                    value > std::numeric_limits<uint32_t>::max())
                    Raise(FailureNumber::Overflow, kConsoleSource,
                          "The value \"" + args[4] + "\" does not fit in 32 bits");
                status = RegistryTools::SetLongValue(
                    root, args[1], args[2], static_cast<int32_t>(static_cast<uint32_t>(value)));
            } else if (args[3] == "sz") {
                status = RegistryTools::SetStringValue(root, args[1], args[2], args[4]);
            } else {
                Usage("reg-set HKCU|HKLM KEY NAME dword|sz VALUE");
            }
            if (status != RegistryTools::ERROR_SUCCESS) StoreFailure("Writing the value", status);
            result = Json{{"status", status}};
        } else if (cmd == "call") {
            if (args.empty()) Usage("call MEMBER ARG...");
            const std::string member = args.front();
            const Args a(args.begin() + 1, args.end());
            auto need = [&](size_t count, const std::string& usage) {
                if (a.size() != count) Usage("call " + member + (usage.empty() ? "" : " " + usage));
            };
            if (member == "SaveVisibility") {
                need(0, "");
                control.SaveVisibility();
            } else if (member == "RestoreVisibility") {
                need(0, "");
                control.RestoreVisibility();
            } else if (member == "ApplicationObject") {
                if (a.size() == 1) {
                    if (a[0] == "host")
                        control.SetApplicationObject(m_host);
                    else if (a[0] == "none")
                        control.SetApplicationObject(nullptr);
                    else
                        Usage("call ApplicationObject [host|none]");
                } else {
                    need(0, "[host|none]");
                }
                auto bound = control.ApplicationObject();
                result = bound ? Json(bound == m_host ? "DrawingApplication" : "HostApplication")
                               : Json(nullptr);
            } else if (member == "SymbolLibraryList") {
                need(0, "");
                result = Document(control.SymbolLibraryList());
            } else if (member == "DrawingTemplates") {
                need(0, "");
                result = Document(control.DrawingTemplates());
            } else if (member == "DrawingTemplateList") {
                need(0, "");
                result = control.DrawingTemplateList();
            } else if (member == "ResizeLayout") {
                need(2, "X Y");
                const auto x = ParseInteger<int32_t>(a[0], "x");
                control.ResizeLayout(x, ParseInteger<int32_t>(a[1], "y"));
            } else if (member == "ResetTree") {
                need(1, "DialogType");
                control.ResetTree(a[0]);
            } else if (member == "ReloadFolders") {
                need(0, "");
                control.ReloadFolders();
            } else if (member == "CheckDrawingTemplate") {
                need(1, "sDialogType");
                result = control.CheckDrawingTemplate(a[0]);
            } else if (member == "IsFolderInTemplate") {
                need(2, "sFolderName sTemplateName");
                result = control.IsFolderInTemplate(a[0], a[1]);
            } else if (member == "LoadDrawingTemplates") {
                need(0, "");
                control.LoadDrawingTemplates();
            } else if (member == "GetTemplateConversionTargets") {
                need(1, "sTemplateName");
                result = control.GetTemplateConversionTargets(a[0]);
            } else if (member == "GetSymbolMap") {
                need(4, "sTemplate sTarget sPath true|false");
                const bool single = ParseBool(a[3], "bSingle");
                result = control.GetSymbolMap(a[0], a[1], a[2], single);
            } else if (member == "IsDiagramConversion") {
                if (a.size() != 2 && a.size() != 3)
                    Usage("call IsDiagramConversion sTemplate sTarget [bSimConversion]");
                bool sim = a.size() == 3 ? ParseBool(a[2], "bSimConversion") : false;
                result = control.IsDiagramConversion(a[0], a[1], sim);
                extra["bSimConversion"] = sim;
            } else if (member == "TemplateBasedOn") {
                need(1, "sTemplate");
                result = control.TemplateBasedOn(a[0]);
            } else if (member == "GetTemplatePackage") {
                need(1, "sTemplate");
                result = control.GetTemplatePackage(a[0]);
            } else if (member == "InstrumentDisplayName") {
                need(1, "name");
                result = ctlSymbolLibrary::InstrumentDisplayName(a[0]);
            } else if (member == "UserControl_Show") {
                need(0, "");
                control.UserControl_Show();
            } else if (member == "UserControl_Terminate") {
                need(0, "");
                control.UserControl_Terminate();
            } else if (member == "IsTerminated") {
                need(0, "");
                result = control.IsTerminated();
            } else {
                Raise(FailureNumber::NotSupported, kConsoleSource,
                      "The control has no public member \"" + member + "\"");
            }
        } else if (m_search && m_search->Handle(cmd, args, result)) {
            // search, place, reveal, recent, favourites, star (ConsoleSearch)
        } else {
            Raise(FailureNumber::InvalidProcedureCall, kConsoleSource,
                  "Unknown command \"" + cmd + "\"");
        }
    } catch (...) {
        failure = CaughtFailure();
    }

    if (result) answer["result"] = *result;
    for (auto& [key, value] : extra.items()) answer[key] = value;
    if (failure) answer["error"] = ToJson(*failure);
    Json host = Json::array();
    for (const HostCall& call : m_host->CallLog()->Take()) {
        Json entry{{"call", call.call}};
        for (const auto& [name, value] : call.fields) entry[name] = ToJson(value);
        host.push_back(entry);
    }
    answer["host"] = host;
    Json log = Json::array();
    for (const ErrorLogRecord& record : m_log->Take()) log.push_back(ToJson(record));
    answer["log"] = log;
    MakeLossless(answer);
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int RunConsole(std::istream& in, std::ostream& out, ConsoleSession::Options options) {
    ConsoleSession session(std::move(options));
    if (const auto& problem = session.StoreProblem())
        std::cerr << "symlib run: " << *problem << '\n';
    if (const auto& failure = session.StartupFailure())
        std::cerr << "symlib: showing the panel failed: " << failure->description << '\n';
    std::string line;
    while (!session.Finished() && std::getline(in, line)) {
        if (auto answer = session.Handle(line)) out << *answer << '\n' << std::flush;
    }
    session.Teardown();
    return 0;
}

}  // namespace symlib
