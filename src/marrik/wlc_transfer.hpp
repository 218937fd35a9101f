// Uploads a first-generation controller makes to a file server: an AP crash file, a
// support bundle or a copy of its configuration. The controller is told the transfer's
// settings one "transfer upload ..." line at a time, then asked to start, which it
// confirms and reports on. Used over the controller worker's session.
#pragma once

#include <optional>
#include <string>

#include "marrik/wlc_session.hpp"

namespace marrik {

struct WlcUpload {
  // The settings lines go in one of two orders: crash files and the support bundle name
  // the mode first; the configuration copies name the data type and file first. The
  // controller takes either; each is kept as the controller's procedures give it.
  enum class Order { mode_first, datatype_first };

  struct Login {
    std::string user;
    std::string password;  // sent as a secret: never echoed
  };
  struct Server {
    std::string address;
    std::string path;
    std::optional<Login> login;  // FTP
  };

  std::string datatype;  // "ap-crash-data", "support-bundle", "config", "run-config"
  std::string filename;
  std::string mode;      // the transfer mode, as the settings give it
  // The server lines are sent only for a mode the run knows a server for.
  std::optional<Server> server;
  Order order = Order::mode_first;
};

struct WlcUploadResult {
  std::string answer;  // the controller's report after the confirmation
  // The controller reported success.
  bool succeeded() const { return answer.find("successful") != std::string::npos; }
};

// Sends the settings lines, "transfer upload start" (awaiting "(y/N)") and the "y" that
// confirms it. Session failures pass to the caller.
WlcUploadResult transfer_upload(WlcSession& session, const WlcUpload& upload);

}  // namespace marrik
