/*
 * Table-driven test of read_admin_token: each case builds a regular file, FIFO, folder or nothing
 * at a fresh temporary path, then calls the reader. When the case expects a refusal, it checks
 * that a runtime_error is thrown and that its message contains the expected text. Otherwise it
 * checks the returned token. In every case it also checks whether the group-or-others warning was
 * written.
 */
#include "server/server_options.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "server_fixtures.hpp"

namespace vantorel {
namespace {

// What the case puts at the token path; Missing creates nothing there.
enum class Kind { File, Fifo, Folder, Missing };

// `mode` goes to chmod, mkfifo or mkdir depending on `kind`; `warned` says whether the warnings
// stream must mention group or other readers.
struct TokenFile {
  std::string name;
  Kind kind;
  std::string content;
  mode_t mode;
  std::string token;  // empty: refused
  std::string error;  // part of the refusal
  bool warned;
};

TEST(AdminTokenFile, ReadsTheFirstLineOfAPrivateRegularFileOnly) {
  const TokenFile cases[] = {
      {"private file", Kind::File, "s3cret\nsecond line\n", 0600, "s3cret", "", false},
      {"line end and blanks", Kind::File, "s3cret \t\r\n", 0400, "s3cret", "", false},
      {"no line end", Kind::File, "s3cret", 0600, "s3cret", "", false},
      {"readable by the group", Kind::File, "s3cret\n", 0640, "s3cret", "", true},
      {"readable by all", Kind::File, "s3cret\n", 0644, "s3cret", "", true},
      {"empty", Kind::File, "", 0600, "", "is empty", false},
      {"blank first line", Kind::File, " \nsecond\n", 0600, "", "is empty", false},
      {"endless first line", Kind::File, std::string(100000, 'x'), 0600, "", "longer than", false},
      // Opened with blocking, a FIFO without a writer would hang here until the CTest timeout.
      {"FIFO", Kind::Fifo, "", 0600, "", "is not a regular file", false},
      {"folder", Kind::Folder, "", 0700, "", "is not a regular file", false},
      {"missing", Kind::Missing, "", 0600, "", "cannot read the admin token file", false},
  };
  // A new TempDir per case keeps paths apart and removes each FIFO or folder afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.path() + "/token";
    if (c.kind == Kind::File) {
      // The temporary stream closes at the end of this statement, so the content is on disk before
      // chmod and the read.
      std::ofstream(path) << c.content;
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    } else if (c.kind == Kind::Fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), c.mode), 0);
    } else if (c.kind == Kind::Folder) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    }
    std::ostringstream warnings;
    if (c.token.empty()) {
      try {
        read_admin_token(path, warnings);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      }
    } else {
      EXPECT_EQ(read_admin_token(path, warnings), c.token);
    }
    // Checked for refused cases too, so a 0600 file that is refused must print no warning.
    EXPECT_EQ(warnings.str().find("can be read by its group or others") != std::string::npos,
              c.warned)
        << warnings.str();
  }
}

}  // namespace
}  // namespace vantorel
