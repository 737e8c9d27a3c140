/*
 * Turns a held exception back into text by rethrowing and catching it, since an exception_ptr
 * gives no direct access to its object. One path yields only the what() text; the other recurses
 * through the nested causes, adding a deeper indented line for each.
 */
#include "core/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vantorix {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    // When demangling fails, the mangled name is used as it is.
    std::string text = (status == 0 && out) ? std::string(out.get()) : std::string(name);
    // std::throw_with_nested wraps the thrown type; name the type itself.
    const std::string wrapper = "std::_Nested_exception<";
    // "std::_Nested_exception<vantorix::Error>" becomes "vantorix::Error": the prefix and the
    // closing bracket go.
    if (text.rfind(wrapper, 0) == 0 && text.back() == '>')
        text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
    return text;
}

void add_frames(std::exception_ptr e, int depth, std::string& out) {
    std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        out += indent + (depth == 0 ? "" : "caused by: ") + demangle(typeid(ex).name()) + ": " +
               ex.what() + "\n";
        try {
            // Does nothing when `ex` carries no nested exception, which ends the recursion.
            std::rethrow_if_nested(ex);
        } catch (...) {
            add_frames(std::current_exception(), depth + 1, out);
        }
    } catch (...) {
        // A thrown int or other non-std type still has its type name to show here; only a null
        // type gives "unknown".
        const std::type_info* t = abi::__cxa_current_exception_type();
        out += indent + (depth == 0 ? "" : "caused by: ") +
               (t ? demangle(t->name()) : std::string("unknown")) + ": (no description)\n";
    }
}

}  // namespace

std::string describe(std::exception_ptr e) {
    if (!e) return std::string();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "未知错误";
    }
}

std::string trace_of(std::exception_ptr e) {
    std::string out = "Traceback (most recent failure last):\n";
    if (e) add_frames(e, 0, out);
    return out;
}

}  // namespace vantorix
