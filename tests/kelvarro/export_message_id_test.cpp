// Message ids of exported documents: the plain form, and the 255-byte limit of the
// wire, where ids of long paths must neither overflow nor run together.
#include "kelvarro/export_message_id.hpp"

#include <gtest/gtest.h>

#include <string>

using kelvarro::export_message_id;

TEST(ExportMessageId, RunTimeAndPathUpToTheLimit) {
  const std::string run = "2026-12-15T14-05-09.000042Z";
  EXPECT_EQ(export_message_id(run, "././data/2026/12/15/vorsk_ap-1.log"),
            "2026-12-15T14-05-09.000042Z ././data/2026/12/15/vorsk_ap-1.log");
  const std::string fits(255 - run.size() - 1, 'p');
  EXPECT_EQ(export_message_id(run, fits), run + " " + fits);
}

TEST(ExportMessageId, LongPathsStayWithinTheLimitAndApart) {
  const std::string run = "2026-12-15T14-05-09.000042";
  const std::string tail = "/vorsk_ap-1.log";
  const std::string a = "/srv/a" + std::string(300, 'x') + tail;
  const std::string b = "/srv/b" + std::string(300, 'x') + tail;  // differs only near the start
  const std::string id_a = export_message_id(run, a);
  const std::string id_b = export_message_id(run, b);
  EXPECT_EQ(id_a.size(), 255u);
  EXPECT_EQ(id_b.size(), 255u);
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(id_a.rfind(run + " ...", 0), 0u) << id_a;
  EXPECT_NE(id_a.find(tail + "#"), std::string::npos) << id_a;
  EXPECT_EQ(id_a, export_message_id(run, a));  // the same on every send
  const std::string one_past = export_message_id(run, std::string(255 - run.size(), 'p'));
  EXPECT_EQ(one_past.size(), 255u);
  EXPECT_NE(one_past.find('#'), std::string::npos) << one_past;
}
