// The stages of the AP worker: the per-AP context each stage takes, the form of a
// stage entry in the worker's stage order, and the stages themselves (one file each).
// Threading: a context belongs to the one AP worker working on its AP; what it refers
// to is either fixed before the run (settings, environment) or safe for every thread
// (logger, result sink).
#pragma once

#include <memory>
#include <string>

#include "kelvarro/device_context.hpp"
#include "marrik/ap.hpp"
#include "marrik/ap_session.hpp"

namespace kelvarro {

// One AP's context: its device context, the AP record and its session. The session
// belongs to the context; a stage may replace it (the poll does after a failed
// command), and the later stages go on with the replacement.
struct ApContext : DeviceContext {
  ApContext(const RunContext& run, DeviceId id, std::shared_ptr<marrik::Ap> ap_)
      : DeviceContext(run, id), ap(std::move(ap_)) {}

  std::shared_ptr<marrik::Ap> ap;
  std::unique_ptr<marrik::ApSession> session;
};

// One entry of the stage order: the stage runs on an AP when `wanted` says so. A
// failure a stage does not handle itself ends the work on that AP.
struct ApStage {
  bool (*wanted)(const ApContext&);
  void (*run)(ApContext&);
};

// The device columns that begin an AP's log lines: "{hostname:25}: {pn:20} - ".
std::string ap_prefix(const marrik::Ap& ap);

// The poll: runs the command list of the AP's type into a poll document, writes it and
// hands it to the result sink.
void ap_poll(ApContext& c);

// Event and core collection: has the AP upload its event, core and crash files and
// deletes each one that arrived (ap_event.cpp).
void ap_event(ApContext& c);

// DFS traces: collects and uploads the AP's SBC traces, clears its RAM and re-arms the
// tracing (ap_dfs.cpp).
void ap_dfs(ApContext& c);

// The flash check of a Vorsk AP: free space, fsck runs, the image's MD5 digests,
// recovery; its record goes to the sink (ap_fs_check.cpp).
void ap_check_fs(ApContext& c);

// The MD5 stage of the flash check: verifies the active image's files against the
// database, one row each to the sink. On: a digest differed; off: none did; absent:
// no active image found (ap_md5.cpp).
std::optional<bool> ap_md5_getinfo(ApContext& c);

// The certificate of a Vorsk AP: read, logged, its record to the sink
// (ap_cert_check.cpp).
void ap_cert_check(ApContext& c);

}  // namespace kelvarro
