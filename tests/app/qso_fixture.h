// An App on a private data directory, for the QSO and statistics tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/app.h"

namespace velt::app {

class QSOAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velt-qso-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
    // The callsign services a spot or sked entry may ask: a closed port on this machine.
    const char* services[] = {"VELTLOGGER_QRZ_URL", "VELTLOGGER_CALLOOK_URL", "VELTLOGGER_SKED_URL"};
    for (const char* v : services) ::setenv(v, "https://127.0.0.1:9", 1);
    app = NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    for (const char* v : services) ::unsetenv(v);
    app->journal.journalDir = (dir_ / "journal").string();  // journal sessions stay in the test's folder
  }
  void TearDown() override {
    app.reset();
    std::filesystem::remove_all(dir_);
  }
  void Settings(const std::function<void(Config&)>& f) {
    ASSERT_TRUE(app->settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      f(c);
      return {};
    }));
  }
  static AddQSOInput Input(std::string call, std::string date = "2026-01-05", std::string time = "12:00") {
    AddQSOInput in;
    in.Call = std::move(call);
    in.Date = std::move(date);
    in.TimeOn = std::move(time);
    in.Band = "20m";
    return in;
  }
  std::filesystem::path dir_;
  std::unique_ptr<App> app;
};

}  // namespace velt::app
