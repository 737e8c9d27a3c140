// Files that are only ever created new: never over an existing file, never
// through a symbolic link, and never seen under their final name before
// they are complete. Paths are UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace vantorix::files {

// Whether anything holds the name `path`: a file, a folder, or a symbolic
// link (a dangling one included).
bool name_taken(const std::string& path);

// Creates the file `path` for binary writing. Fails when anything already
// holds the name, a symbolic link included, so nothing is ever written
// through one. Throws vantorix::Error with the system's reason.
std::FILE* create_new(const std::string& path);

// A file created new under a short random name (".{tag}-{16 hex}.tmp") in a
// folder, removed when this object goes unless kept().
class TempFile {
  public:
    // Throws vantorix::Error when the folder cannot take a new file.
    TempFile(const std::string& folder, const std::string& tag);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // The open file, or nullptr after close().
    std::FILE* file() const { return file_; }
    // Closes the file; throws vantorix::Error when its data did not reach
    // the disk.
    void close();
    // Renames the (closed) file to `final_path`, never replacing anything
    // there; on success the file is no longer this object's to remove.
    // Throws vantorix::Error, the file then staying under its temporary name.
    void commit(const std::string& final_path);
    // As commit(), but when `final_path` is taken the file takes the first
    // free name of "{stem}_2{extension}", "{stem}_3{extension}", ... (the
    // name split at its last dot) instead. Returns the path it took.
    std::string commit_first_free(const std::string& final_path);
    // Forgets the file: it stays wherever it is.
    void keep() { path_.clear(); }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Renames `from` to `to`. Throws vantorix::Error when anything already holds
// `to` or the rename fails for any other reason; `from` is then left as it
// was.
void rename_no_replace(const std::string& from, const std::string& to);

// Renames `from` to `to`, or when `to` is taken to the first free name of
// "{stem}_2{extension}", "{stem}_3{extension}", ... (the name split at its
// last dot). Returns the path it took. Throws vantorix::Error when the
// rename fails, `from` then left as it was.
std::string rename_first_free(const std::string& from, const std::string& to);

}  // namespace vantorix::files
