// Setting and removing environment variables in the test program itself,
// on POSIX and on Windows (whose C runtime has no setenv).
#pragma once

#include <cstdlib>
#include <string>

namespace vantorix::testing {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes it
#else
    ::unsetenv(name);
#endif
}

}  // namespace vantorix::testing
