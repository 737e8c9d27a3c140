// Renaming a file without ever replacing another one.
#pragma once

#include <string>

namespace vantorix::imaging {

// Renames `from` to `to`. Throws vantorix::Error when `to` already exists or
// the rename fails for any other reason; `from` is then left as it was.
void rename_no_replace(const std::string& from, const std::string& to);

}  // namespace vantorix::imaging
