// The coordinating run's account of its jobs: the first result counts, repeats and
// results of failed jobs do not, an AP's result may come before its controller's, and
// the run is complete once nothing is waited for.
#include <gtest/gtest.h>

#include "kelvarro/job_ledger.hpp"

namespace {

TEST(JobLedger, FirstResultCountsAndTheRunCompletes) {
  kelvarro::JobLedger ledger;
  EXPECT_TRUE(ledger.complete());
  ledger.expect("c/north", "harbour", "WLC north", false);
  ledger.expect("ap/-/a", "harbour", "AP a", true);
  ledger.expect("ap/-/a", "harbour", "AP a", true);  // expected twice: still one job
  EXPECT_EQ(ledger.waiting(), 2u);

  EXPECT_TRUE(ledger.result("c/north", "harbour", "WLC north", false));
  EXPECT_FALSE(ledger.result("c/north", "harbour", "WLC north", false)) << "a repeat";
  // A listed AP's result before the controller's result that lists it.
  EXPECT_TRUE(ledger.result("ap/north/b", "harbour", "AP b", true));
  ledger.expect("ap/north/b", "harbour", "AP b", true);
  EXPECT_FALSE(ledger.result("ap/north/b", "harbour", "AP b", true));
  EXPECT_EQ(ledger.waiting(), 1u);
  EXPECT_FALSE(ledger.complete());

  EXPECT_TRUE(ledger.failed("ap/-/a"));
  EXPECT_FALSE(ledger.failed("ap/-/a"));
  EXPECT_FALSE(ledger.result("ap/-/a", "harbour", "AP a", true)) << "a failed job's late result";
  EXPECT_TRUE(ledger.complete());
  EXPECT_EQ(ledger.find("ap/-/a")->state, kelvarro::JobLedger::Entry::State::failed);
  EXPECT_EQ(ledger.find("nothing"), nullptr);
}

TEST(JobLedger, WhatIsStillWaitedForInOrder) {
  kelvarro::JobLedger ledger;
  ledger.expect("3", "s1", "c", false);
  ledger.expect("1", "s2", "a", true);
  ledger.expect("2", "s1", "b", true);
  ledger.result("1", "s2", "a", true);
  const auto waiting = ledger.still_waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].first, "3");
  EXPECT_EQ(waiting[1].first, "2");
  EXPECT_EQ(waiting[1].second.site, "s1");
}

}  // namespace
