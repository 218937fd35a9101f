// Uploads from a first-generation controller; see wlc_transfer.hpp.
#include "marrik/wlc_transfer.hpp"

namespace marrik {

// Each sendcommand waits for the controller's prompt before the next line goes out, so all
// settings are in place before the start.
WlcUploadResult transfer_upload(WlcSession& s, const WlcUpload& u) {
  if (u.order == WlcUpload::Order::mode_first) {
    s.sendcommand("transfer upload mode " + u.mode);
    s.sendcommand("transfer upload datatype " + u.datatype);
    s.sendcommand("transfer upload filename " + u.filename);
  } else {
    s.sendcommand("transfer upload datatype " + u.datatype);
    s.sendcommand("transfer upload filename " + u.filename);
    s.sendcommand("transfer upload mode " + u.mode);
  }
  if (u.server) {
    s.sendcommand("transfer upload serverip " + u.server->address);
    s.sendcommand("transfer upload path " + u.server->path);
    if (u.server->login) {
      s.sendcommand("transfer upload username " + u.server->login->user);
      s.send_secret("transfer upload password " + u.server->login->password);
    }
  }
  // sendcommand leaves "(y/N)" to its caller, so this call stops at that question. The "y" below
  // then reads up to the next prompt, and that text is the report.
  s.sendcommand("transfer upload start", "(y/N)");
  return {s.sendcommand("y")};
}

}  // namespace marrik
