// Common ground of the fetch tests: no proxy variables from the machine,
// short time limits, and the program log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "fetch/fetch_settings.h"
#include "tests/support/environment.h"
#include "tests/support/fast_fetch.h"
#include "tests/support/log_capture.h"

namespace vantorix::testing {

inline const char* const PROXY_VARIABLES[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                              "HTTPS_PROXY", "no_proxy",   "NO_PROXY",
                                              "all_proxy",   "ALL_PROXY"};

class FetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : PROXY_VARIABLES) {
            const char* value = std::getenv(name);
            if (value) saved_[name] = value;
            testing::unset_env(name);
        }
    }

    void TearDown() override {
        for (const char* name : PROXY_VARIABLES) testing::unset_env(name);
        for (const auto& [name, value] : saved_) testing::set_env(name.c_str(), value);
    }

    static void set_env(const char* name, const std::string& value) {
        testing::set_env(name, value);
    }
    static void unset_env(const char* name) { testing::unset_env(name); }

    // Changes the current settings in place.
    template <typename F>
    static void adjust_settings(F change) {
        fetch::FetchSettings s = fetch::fetch_settings();
        change(s);
        fetch::set_fetch_settings(s);
    }

    LogCapture log_;
    FastFetch fast_;

  private:
    std::map<std::string, std::string> saved_;
};

}  // namespace vantorix::testing
