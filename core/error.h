// The one exception type the project throws: a failure with a description.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vantorix {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
};

// The description of the failure held by `e` (its what() text), or a
// fallback for failures that are not std::exception.
std::string describe(std::exception_ptr e);

// A multi-line trace of the failure: its kind (demangled type name) and
// description, then each nested cause, one per line, innermost last.
std::string trace_of(std::exception_ptr e);

}  // namespace vantorix
