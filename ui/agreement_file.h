// The agreement file: whether the user has accepted the usage agreement, and
// recording that they did.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vantorix::ui {

// Whether the file at DISCLAIMER_CONFIG records agreement. Never fails: a
// missing file answers false silently; a file that cannot be read or parsed,
// or whose top level is not a JSON object, logs an ERROR
// "读取免责声明配置失败: ..." and answers false.
bool check_disclaimer_agreement();

// Writes the agreement file at DISCLAIMER_CONFIG with the current local
// time, making the per-user folder first when the file goes there. Never fails: a failure logs an
// ERROR "保存免责声明配置失败: ...".
void save_disclaimer_agreement();

// The agreement file's exact content for `accept_time`: a two-space indented
// JSON object {disclaimer_accepted, accept_time}, non-ASCII kept as it is,
// no line break at the end.
std::string agreement_file_text(const std::string& accept_time);

// The truth rule for `disclaimer_accepted`: true, a non-zero number, or a
// non-empty string, array or object count as agreed.
bool is_true_like(const nlohmann::json& value);

}  // namespace vantorix::ui
