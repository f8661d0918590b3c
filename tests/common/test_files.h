// Files for tests: a temporary directory removed afterwards, whole-file
// reads, and line lists joined as the program and profile authors write them.
#pragma once

#include <string>
#include <vector>

namespace pelorin::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Creates the file and its folders below the directory; returns its full path.
    std::string write(const std::string& relative, const std::string& bytes) const;
    std::string make_dir(const std::string& relative) const;

  private:
    std::string path_;
};

// The file's bytes, or a text saying that there is no such file.
std::string read_file(const std::string& path);

// Lines joined with CR LF after each, as the program writes them.
std::string crlf(const std::vector<std::string>& lines);
// Lines joined with LF after each, as a profile author may write them.
std::string lf(const std::vector<std::string>& lines);

}  // namespace pelorin::testing
