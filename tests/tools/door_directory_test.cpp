// Where an installed door keeps its files: BELVANO_DIR, else beside the
// program.
#include "board/options.h"
#include "tests/support/fakes.h"

namespace {

using DoorDirectoryTest = DoorTest;

TEST_F(DoorDirectoryTest, ChosenBySysopOrBesideTheProgram) {
  struct Case {
    const char* variable;  // nullptr: unset
    const char* directory;
  } cases[] = {
      {nullptr, "/usr/local/bin/"},
      {"", "/usr/local/bin/"},
      {"/srv/bbs/doors/belvano", "/srv/bbs/doors/belvano/"},
      {"/srv/bbs/doors/belvano/", "/srv/bbs/doors/belvano/"},
      {"C:\\DOORS\\BELVANO\\", "C:\\DOORS\\BELVANO\\"},
  };
  os.programPath = "/usr/local/bin/belvano";
  for (const Case& c : cases) {
    os.env.clear();
    if (c.variable) os.Setenv("BELVANO_DIR", c.variable);
    FindDoorDirectory();
    EXPECT_EQ(DoorDirectory, c.directory) << (c.variable ? c.variable : "(unset)");
  }
}

}  // namespace
