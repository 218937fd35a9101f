// The first generation's AP crash-file stage; see controller_stage.hpp. The controller
// lists the crash files it holds for its APs ("lrad" in the line); each one whose name
// can be sent back is uploaded, and a failed upload is an error line of its own.
#include "base/text.hpp"
#include "kelvarro/controller_stage.hpp"
#include "kelvarro/device_names.hpp"

namespace kelvarro {

void wlc_crash_files(ControllerContext& c) {
  const std::string& name = c.controller->hostname;
  c.log.info("Looking for AP crash-files on WLC " + name);
  const std::string reply = c.wlc_session->sendcommand("show ap crash-file");
  for (const std::string& line : base::split_lines(reply)) {
    if (line.find("lrad") == std::string::npos) continue;
    c.log.debug("WLC: " + name + " - " + line);
    auto words = base::split_words(line);
    const std::string file = words.empty() ? "" : words.front();
    if (!sendable_file_name(c.log, c.sink, "WLC " + name + ": ", "AP crash-file name", file)) continue;
    c.log.critical("Found AP crash-file " + file + " on WLC " + name);
    c.count("ap_crashfile");
    const marrik::WlcUploadResult result =
        marrik::transfer_upload(*c.wlc_session, wlc_upload(c.settings, "ap-crash-data", file));
    if (!result.succeeded()) {
      c.log.critical("AP crash-files transfer failure on WLC " + name + " - " + result.answer);
      c.error("AP crash-files transfer failure on WLC");
    }
  }
}

}  // namespace kelvarro
