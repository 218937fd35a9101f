// The device lab that a session test program shares: one lab for the whole program,
// with its state and the known-hosts file in a temporary folder, and the one
// connection policy (accept-new on that file) its tests give their sessions. Each
// program names its fleet by defining lab_fleet().
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "marrik/connection_policy.hpp"
#include "support/test_support.hpp"
#include "tools/devsim/fleet.hpp"
#include "tools/devsim/lab.hpp"

// The fleet of this test program.
devsim::Fleet lab_fleet();

class LabEnv : public testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<testsupport::TempDir>();
    policy.host_keys =
        std::make_shared<marrik::HostKeys>(marrik::HostKeyPolicy::AcceptNew, (dir->path() / "known_hosts").string());
    devsim::LabOptions options;
    options.state_dir = dir->path() / "lab";
    lab = std::make_unique<devsim::Lab>(lab_fleet(), options);
  }
  void TearDown() override {
    lab.reset();
    policy = {};
    dir.reset();
  }
  static inline std::unique_ptr<testsupport::TempDir> dir;
  static inline std::unique_ptr<devsim::Lab> lab;
  static inline marrik::ConnectionPolicy policy;
};

inline const auto* lab_env = testing::AddGlobalTestEnvironment(new LabEnv);
