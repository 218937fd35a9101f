// The stages of the controller worker: the per-controller context each stage takes,
// the form of a stage entry, and the stages themselves (one file each where long).
// A controller's work: open its session, then the stages of its generation in their
// order (the AP listing; on the first generation the AP crash files, the support
// bundle and the configuration copies; the poll).
// Threading: a context belongs to the one controller worker working on its controller;
// what it refers to is fixed before the run or safe for every thread (logger, sink).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kelvarro/device_context.hpp"
#include "marrik/controller.hpp"
#include "marrik/nexar.hpp"
#include "marrik/nexar_session.hpp"
#include "marrik/wlc.hpp"
#include "marrik/wlc_session.hpp"
#include "marrik/wlc_transfer.hpp"

namespace kelvarro {

// What the run wants of one controller, beyond what the settings say.
struct ControllerJob {
  // Its whole work, or its AP listing only (a limited run that chose some of its APs).
  bool whole_work = true;
  // Whether the run works on an AP the controller listed under this name; every one
  // when not set.
  std::function<bool(const std::string& ap_name)> ap_chosen{};
};

struct ControllerContext : DeviceContext {
  ControllerContext(const RunContext& run, DeviceId id, std::shared_ptr<marrik::Controller> controller_,
                    ControllerJob job_)
      : DeviceContext(run, id), controller(std::move(controller_)), job(std::move(job_)) {}

  // The record of either generation, and the same as its own kind (the generation says which).
  std::shared_ptr<marrik::Controller> controller;
  std::shared_ptr<marrik::Wlc> wlc() const { return std::dynamic_pointer_cast<marrik::Wlc>(controller); }
  std::shared_ptr<marrik::Nexar> nexar() const { return std::dynamic_pointer_cast<marrik::Nexar>(controller); }
  ControllerJob job;
  // The open session, of the controller's generation; the poll may replace it.
  std::unique_ptr<marrik::WlcSession> wlc_session;
  std::unique_ptr<marrik::NexarSession> nexar_session;
};

// One entry of a generation's stage order: the stage runs when `wanted` says so. A
// failure a stage does not handle itself ends the work on that controller.
struct ControllerStage {
  bool (*wanted)(const ControllerContext&);
  void (*run)(ControllerContext&);
};

// The AP listing: every listed AP the job chooses goes to the sink, the totals are
// counted (controller_listing.cpp).
void controller_listing(ControllerContext& c);

// First generation: the APs' crash files the controller holds, each uploaded to the
// TFTP or FTP server (wlc_crash_files.cpp).
void wlc_crash_files(ControllerContext& c);

// First generation: the support bundle, and the two configuration copies
// (wlc_uploads.cpp).
void wlc_support_bundle(ControllerContext& c);
void wlc_config_backup(ControllerContext& c);
// The upload of one file by the run's transfer settings.
marrik::WlcUpload wlc_upload(const RunSettings& s, const std::string& datatype, const std::string& filename);

// The poll: the command list of the controller's generation into a poll document
// (controller_poll.cpp).
void controller_poll(ControllerContext& c);

}  // namespace kelvarro
