// Files for tests: a temporary directory removed afterwards, whole-file
// reads, line lists joined as the program and profile authors write them,
// and the fixture files every suite shares (tests/fixtures).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace support {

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

// The lines with every "@" replaced by `address`.
std::vector<std::string> at_address(std::vector<std::string> lines, const std::string& address);

// How often `part` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& part);
// A trace log without its "Get Batch: " lines, each other line as it was.
std::string without_batch_lines(const std::string& trace);

// A file of tests/fixtures; throws when there is none.
std::string fixture(const std::string& name);
// Its lines, without their line ends.
std::vector<std::string> fixture_lines(const std::string& name);
// The document of the example request (fixture Boiler.prf, "Merkers,Strt=10,To=12", MW10 1200,
// MW12 3) for an installation kind, byte for byte.
std::string example_document(const std::string& kind);

}  // namespace support
