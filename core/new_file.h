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
// folder, removed when this object goes unless kept(). Its name stays on
// the list of scratch names (below) from before it is created until it is
// removed or committed; a kept one stays on it.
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
    // Forgets the file: it stays wherever it is. Its name stays on the list
    // of scratch names while anything holds it.
    void keep();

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

// The process-wide list of scratch names: temporary files and scratch
// folders that must not outlive the program, for an exit that runs no
// destructors. A name goes on the list before anything is created under it
// and comes off once it is removed (or holds a finished file). Safe from
// any thread; not from a signal handler.
void add_scratch(const std::string& path);
void drop_scratch(const std::string& path);

// Removes everything the listed names hold (a folder with all inside it),
// for a program about to end at once. The list then stays locked: a thread
// that would list another name waits for the end, so nothing new is
// created under a scratch name afterwards.
void remove_scratch_now();

}  // namespace vantorix::files
