// Output paths and the folder part of the working-folder option.
#include <gtest/gtest.h>

#include "kelvarro/path_join.hpp"

using namespace kelvarro;

// Pieces are not normalised: "././data/" keeps both dots, and a slash goes in only where the piece
// before lacks one. An absolute piece drops those before it.
TEST(PathJoin, KeepsPiecesAsWritten) {
  EXPECT_EQ(path_join({".", "./data/"}), "././data/");
  EXPECT_EQ(path_join({".", "./data/", "2026", "01", "09"}), "././data/2026/01/09");
  EXPECT_EQ(path_join({".", "/srv/poll", "2026"}), "/srv/poll/2026");
  EXPECT_EQ(path_join({"./logs/", "20260109_kelvarro.log"}), "./logs/20260109_kelvarro.log");
  EXPECT_EQ(path_join({"logs", "x.log"}), "logs/x.log");
}

TEST(DirName, FolderPartOfAPath) {
  // Trailing slashes go from the folder part, so "a//b" gives "a", but "/poll" keeps the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/poll/", "/srv/poll"}, {"/srv/poll/x", "/srv/poll"}, {"/srv/poll", "/srv"}, {"poll", ""},
      {"/poll", "/"},              {"a//b", "a"},                 {"./", "."},            {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(dir_name(in), out) << in;
}
