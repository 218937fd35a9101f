// Tests of the command-line parser (accepted forms, refusals, help and version
// texts) and of str2bool.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvarro/command_line.hpp"
#include "kelvarro/str2bool.hpp"

namespace kelvarro {
namespace {

const std::string kUsage =
    "usage: kelvarro [-h] [--version] [-wd WORKING_DIR] [-c CONFIG]\n"
    "                [--feature-dfstrace FEATURE_DFSTRACE]\n"
    "                [--feature-event FEATURE_EVENT]\n"
    "                [--feature-poller FEATURE_POLLER] [-d] [-v] [--cli-logging]\n"
    "                [--no-file-logging] [--logfile LOGFILE] [--generate-configs]\n"
    "                [--report FILE] [--no-progress] [--wait-lock SECONDS]\n"
    "                [--check] [--only PATTERN] [-q] [--worker]\n"
    "                [--make-site-key SITE]\n";

const std::string kHelp = kUsage +
    "\n"
    "Kelvarro\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --version             show program's version number and exit\n"
    "  -wd WORKING_DIR, --working-dir WORKING_DIR\n"
    "                        Working directory\n"
    "  -c CONFIG, --config CONFIG\n"
    "                        Override default config file\n"
    "  --feature-dfstrace FEATURE_DFSTRACE\n"
    "                        Override DFS/SBC trace status\n"
    "  --feature-event FEATURE_EVENT\n"
    "                        Override Event collection status\n"
    "  --feature-poller FEATURE_POLLER\n"
    "                        Override Poller status\n"
    "  -d, --debug           Enable debug output\n"
    "  -v, --verbose         Enable verbose output\n"
    "  --cli-logging         Enable logging output to CLI\n"
    "  --no-file-logging     Disable logging to file\n"
    "  --logfile LOGFILE     Enable logging output to file\n"
    "  --generate-configs    Generate config files\n"
    "  --report FILE         Write a JSON report of the run to FILE when it ends\n"
    "  --no-progress         Show no progress line on a terminal\n"
    "  --wait-lock SECONDS   Wait up to SECONDS for another run of the working\n"
    "                        folder to end, instead of stopping\n"
    "  --check               Check the settings and the files a run reads, list the\n"
    "                        devices it would contact, and exit\n"
    "  --only PATTERN        Work only on the controllers and APs whose names match\n"
    "                        the shell PATTERN (repeatable)\n"
    "  -q, --quiet           Print nothing but errors, on standard error (for cron)\n"
    "  --worker              Serve as a worker: do the device work of the sites in\n"
    "                        [Distribution] sites, taken from the broker, until\n"
    "                        stopped\n"
    "  --make-site-key SITE  Print a new signing key for the site SITE, as a line\n"
    "                        of the [Distribution] key_file, and exit\n";

ParseResult parse(std::vector<std::string> args, std::string argv0 = "kelvarro") {
  args.insert(args.begin(), std::move(argv0));
  return parse_command_line(args);
}

std::string show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "None"; }

std::string describe(const CommandLine& c) {
  std::ostringstream s;
  s << "working_dir=" << show(c.working_dir) << " config='" << c.config << "'"
    << " feature_dfstrace=" << show(c.feature_dfstrace) << " feature_event=" << show(c.feature_event)
    << " feature_poller=" << show(c.feature_poller) << " debug=" << c.debug
    << " verbose=" << c.verbose << " cli_logging=" << c.cli_logging
    << " file_logging=" << c.file_logging << " logfile=" << show(c.logfile)
    << " generate_configs=" << c.generate_configs;
  return s.str();
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "] ";
  return out;
}

TEST(Str2bool, OnOnlyForTheFourWordsInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"yes", true}, {"TRUE", true}, {"t", true}, {"1", true}, {"YeS", true}, {"T", true},
      {"on", false}, {"y", false},   {"no", false}, {"", false}, {"0", false},
      {" yes", false}, {"true ", false}, {"yess", false}, {"10", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(str2bool(text), expected) << "'" << text << "'";
}

TEST(CommandLine, DefaultsWithoutArguments) {
  const ParseResult r = parse({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const CommandLine& c = *r.args;
  EXPECT_FALSE(c.working_dir);
  EXPECT_EQ(c.config, "config.ini");
  EXPECT_FALSE(c.feature_dfstrace || c.feature_event || c.feature_poller || c.logfile);
  EXPECT_FALSE(c.debug || c.verbose || c.cli_logging || c.generate_configs);
  EXPECT_TRUE(c.file_logging);
}

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(CommandLine&)> expect;
  };
  const std::vector<Case> cases = {
      // every option in its long and short spellings
      {{"-wd", "/srv/poll/"}, [](CommandLine& c) { c.working_dir = "/srv/poll/"; }},
      {{"--working-dir", "poll/x"}, [](CommandLine& c) { c.working_dir = "poll/x"; }},
      {{"-c", "site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"--config", "site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"--feature-dfstrace", "yes", "--feature-event", "TRUE", "--feature-poller", "on"},
       [](CommandLine& c) {
         c.feature_dfstrace = "yes";
         c.feature_event = "TRUE";
         c.feature_poller = "on";
       }},
      {{"-d", "-v", "--cli-logging", "--no-file-logging", "--generate-configs"},
       [](CommandLine& c) {
         c.debug = c.verbose = c.cli_logging = c.generate_configs = true;
         c.file_logging = false;
       }},
      {{"--debug", "--verbose", "--logfile", "run.log"},
       [](CommandLine& c) {
         c.debug = c.verbose = true;
         c.logfile = "run.log";
       }},
      // attached values
      {{"--config=site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"-csite.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"-c=site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"-wd=a/b"}, [](CommandLine& c) { c.working_dir = "a/b"; }},
      {{"--config="}, [](CommandLine& c) { c.config = ""; }},
      {{"--logfile=a=b"}, [](CommandLine& c) { c.logfile = "a=b"; }},
      // abbreviations
      {{"--conf", "site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"--conf=site.ini"}, [](CommandLine& c) { c.config = "site.ini"; }},
      {{"--gen"}, [](CommandLine& c) { c.generate_configs = true; }},
      {{"--no-f"}, [](CommandLine& c) { c.file_logging = false; }},
      {{"--no-p", "--rep", "r.json"},
       [](CommandLine& c) {
         c.progress = false;
         c.report = "r.json";
       }},
      {{"--cli", "--verb", "--worki", "d/"},
       [](CommandLine& c) {
         c.cli_logging = c.verbose = true;
         c.working_dir = "d/";
       }},
      {{"--feature-p", "0"}, [](CommandLine& c) { c.feature_poller = "0"; }},
      {{"--wait-lock", "30"}, [](CommandLine& c) { c.wait_lock = 30; }},
      {{"--check", "-c", "site.ini"},
       [](CommandLine& c) {
         c.check = true;
         c.config = "site.ini";
       }},
      {{"--ch"}, [](CommandLine& c) { c.check = true; }},
      {{"--wa=0"}, [](CommandLine& c) { c.wait_lock = 0; }},
      {{"-q"}, [](CommandLine& c) { c.quiet = true; }},
      {{"--qu", "-dq"},
       [](CommandLine& c) {
         c.quiet = c.debug = true;
       }},
      {{"-w", "d/"}, [](CommandLine& c) { c.working_dir = "d/"; }},
      {{"-w=d/"}, [](CommandLine& c) { c.working_dir = "d/"; }},
      // --only adds every pattern, in order
      {{"--only", "WLC-*", "--on=ap-?", "--only", "[ns]*"},
       [](CommandLine& c) { c.only = {"WLC-*", "ap-?", "[ns]*"}; }},
      // clustered short flags, the last one may take a value
      {{"-dv"}, [](CommandLine& c) { c.debug = c.verbose = true; }},
      {{"-vd"}, [](CommandLine& c) { c.debug = c.verbose = true; }},
      {{"-dc", "site.ini"},
       [](CommandLine& c) {
         c.debug = true;
         c.config = "site.ini";
       }},
      {{"-dvcsite.ini"},
       [](CommandLine& c) {
         c.debug = c.verbose = true;
         c.config = "site.ini";
       }},
      {{"-dc=site.ini"},
       [](CommandLine& c) {
         c.debug = true;
         c.config = "site.ini";
       }},
      // values that look a little like options
      {{"-c", "-5"}, [](CommandLine& c) { c.config = "-5"; }},
      {{"-c", "-.5"}, [](CommandLine& c) { c.config = "-.5"; }},
      {{"-c", "-"}, [](CommandLine& c) { c.config = "-"; }},
      {{"-c", ""}, [](CommandLine& c) { c.config = ""; }},
      {{"-c", "-x y"}, [](CommandLine& c) { c.config = "-x y"; }},
      // later repetitions win; flags may repeat
      {{"-c", "a.ini", "--config", "b.ini", "-d", "-d"},
       [](CommandLine& c) {
         c.config = "b.ini";
         c.debug = true;
       }},
      {{"--feature-event", "yes", "--feature-event=no"}, [](CommandLine& c) { c.feature_event = "no"; }},
      // a lone "--" ends option parsing
      {{"-d", "--"}, [](CommandLine& c) { c.debug = true; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(joined(k.args));
    const ParseResult r = parse(k.args);
    ASSERT_TRUE(r.args) << r.err;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out + r.err, "");
    CommandLine expected;
    k.expect(expected);
    EXPECT_EQ(*r.args, expected) << "got      " << describe(*r.args) << "\nexpected "
                                 << describe(expected);
  }
}

TEST(CommandLine, UsageErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      // missing values
      {{"-c"}, "argument -c/--config: expected one argument"},
      {{"--feature-event"}, "argument --feature-event: expected one argument"},
      {{"-wd", "-d"}, "argument -wd/--working-dir: expected one argument"},
      {{"--logfile", "--debug"}, "argument --logfile: expected one argument"},
      {{"-c", "--", "x"}, "argument -c/--config: expected one argument"},
      {{"-c", "-x"}, "argument -c/--config: expected one argument"},
      {{"-dc"}, "argument -c/--config: expected one argument"},
      {{"-c", "a.ini", "-c"}, "argument -c/--config: expected one argument"},
      // flags given values
      {{"--debug=1"}, "argument -d/--debug: ignored explicit argument '1'"},
      {{"--debug="}, "argument -d/--debug: ignored explicit argument ''"},
      {{"-d=1"}, "argument -d/--debug: ignored explicit argument '1'"},
      {{"-d1"}, "argument -d/--debug: ignored explicit argument '1'"},
      {{"-dx"}, "argument -d/--debug: ignored explicit argument 'x'"},
      {{"-d-v"}, "argument -d/--debug: ignored explicit argument '-v'"},
      {{"-dv=1"}, "argument -v/--verbose: ignored explicit argument '1'"},
      {{"--gen=yes"}, "argument --generate-configs: ignored explicit argument 'yes'"},
      {{"--no-file-logging=it's"}, "argument --no-file-logging: ignored explicit argument \"it's\""},
      {{"-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      // ambiguous abbreviations
      {{"--feature", "x"},
       "ambiguous option: --feature could match --feature-dfstrace, --feature-event, "
       "--feature-poller"},
      {{"--ver"}, "ambiguous option: --ver could match --version, --verbose"},
      {{"--c=x"}, "ambiguous option: --c=x could match --config, --cli-logging, --check"},
      {{"--w", "d/"}, "ambiguous option: --w could match --working-dir, --wait-lock, --worker"},
      // a wait that is no whole number of seconds
      {{"--wait-lock", "soon"}, "argument --wait-lock: invalid number of seconds: 'soon'"},
      {{"--wait-lock", "-5"}, "argument --wait-lock: invalid number of seconds: '-5'"},
      {{"--wait-lock=1.5"}, "argument --wait-lock: invalid number of seconds: '1.5'"},
      {{"--wait-lock="}, "argument --wait-lock: invalid number of seconds: ''"},
      // a pattern that could match no name
      {{"--only", ""}, "argument --only: empty pattern"},
      {{"--only"}, "argument --only: expected one argument"},
      // arguments no option takes
      {{"run"}, "unrecognized arguments: run"},
      {{"run", "-d", "now"}, "unrecognized arguments: run now"},
      {{"--bogus", "-x", "-5", "-wdx"}, "unrecognized arguments: --bogus -x -5 -wdx"},
      {{"-d", "--", "-c", "x", "--"}, "unrecognized arguments: -c x --"},
      {{"-c", "a.ini", "b.ini"}, "unrecognized arguments: b.ini"},
      // an ambiguous word is found before any option acts
      {{"--version", "--feat"},
       "ambiguous option: --feat could match --feature-dfstrace, --feature-event, "
       "--feature-poller"},
      {{"-c", "--version"}, "argument -c/--config: expected one argument"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(joined(args));
    const ParseResult r = parse(args);
    EXPECT_FALSE(r.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage + "kelvarro: error: " + message + "\n");
  }
}

TEST(CommandLine, HelpAndVersionEndTheRunWhenMet) {
  const std::string version = "kelvarro Dunmere-3.0\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-h"}, kHelp},
      {{"--help"}, kHelp},
      {{"--he"}, kHelp},
      {{"-dh"}, kHelp},
      {{"--version"}, version},
      {{"--vers"}, version},
      // unknown words are only reported after all options, and later faults are never reached
      {{"stray", "--version"}, version},
      {{"--version", "-c"}, version},
      {{"-h", "--debug=1"}, kHelp},
      {{"--version", "-h"}, version},
  };
  for (const auto& [args, out] : cases) {
    SCOPED_TRACE(joined(args));
    const ParseResult r = parse(args);
    EXPECT_FALSE(r.args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, ProgramNameIsTheBaseNameOfTheInvocation) {
  EXPECT_EQ(parse({"--version"}, "opt/poll/bin/kelvarro").out, "kelvarro Dunmere-3.0\n");
  EXPECT_EQ(parse({"--version"}, "./kv").out, "kv Dunmere-3.0\n");
  const ParseResult r = parse({"-x"}, "bin/kv");
  EXPECT_EQ(r.err,
            "usage: kv [-h] [--version] [-wd WORKING_DIR] [-c CONFIG]\n"
            "          [--feature-dfstrace FEATURE_DFSTRACE]\n"
            "          [--feature-event FEATURE_EVENT] [--feature-poller FEATURE_POLLER]\n"
            "          [-d] [-v] [--cli-logging] [--no-file-logging] [--logfile LOGFILE]\n"
            "          [--generate-configs] [--report FILE] [--no-progress]\n"
            "          [--wait-lock SECONDS] [--check] [--only PATTERN] [-q] [--worker]\n"
            "          [--make-site-key SITE]\n"
            "kv: error: unrecognized arguments: -x\n");
}

TEST(CommandLine, LongProgramNameGetsAUsageLineOfItsOwn) {
  const std::string prog(52, 'p');
  const ParseResult r = parse({"-h"}, "bin/" + prog);
  const std::string usage =
      "usage: " + prog + "\n" +
      "       [-h] [--version] [-wd WORKING_DIR] [-c CONFIG]\n"
      "       [--feature-dfstrace FEATURE_DFSTRACE] [--feature-event FEATURE_EVENT]\n"
      "       [--feature-poller FEATURE_POLLER] [-d] [-v] [--cli-logging]\n"
      "       [--no-file-logging] [--logfile LOGFILE] [--generate-configs]\n"
      "       [--report FILE] [--no-progress] [--wait-lock SECONDS] [--check]\n"
      "       [--only PATTERN] [-q] [--worker] [--make-site-key SITE]\n";
  EXPECT_EQ(r.out.substr(0, usage.size()), usage);

  // one character shorter still fits beside "usage: "
  const std::string shorter(51, 'p');
  EXPECT_EQ(parse({"-h"}, shorter).out.substr(0, 7 + 51 + 6), "usage: " + shorter + " [-h] ");
}

}  // namespace
}  // namespace kelvarro
