#pragma once
// A console session on a workspace folder, with a store of its own, for tests
// that speak to the console face line by line.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "HostTestSupport.h"
#include "host/app/SessionErrorLog.h"
#include "host/faces/console/ConsoleSession.h"

namespace hosttest {

class ConsoleFixture : public ::testing::Test {
  protected:
    using Json = nlohmann::json;

    void Start(const std::string& workspace) {
        symlib::ConsoleSession::Options options;
        options.workspace = workspace;
        options.store = (store.path() / "registry").string();
        options.log = std::make_shared<symlib::SessionErrorLog>(nullptr);
        session = std::make_unique<symlib::ConsoleSession>(std::move(options));
    }
    // The answer to one line, which must be one line of JSON.
    Json Ask(const std::string& line) {
        auto answer = session->Handle(line);
        EXPECT_TRUE(answer.has_value()) << line;
        if (!answer) return Json();
        EXPECT_EQ(answer->find('\n'), std::string::npos) << "one answer, one line";
        return Json::parse(*answer);
    }
    // Asks and expects no error and no log record.
    Json Clean(const std::string& line) {
        Json answer = Ask(line);
        EXPECT_FALSE(answer.contains("error")) << line << ": " << answer.dump();
        EXPECT_EQ(answer["log"], Json::array()) << line << ": " << answer.dump();
        return answer;
    }

    TempFolder store;
    std::unique_ptr<symlib::ConsoleSession> session;
};

}  // namespace hosttest
