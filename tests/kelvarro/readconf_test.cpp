// Settings files read into the settings map, controller records and run settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "kelvarro/kelvarro.hpp"
#include "kelvarro/startup_error.hpp"
#include "marrik/nexar.hpp"
#include "base/text.hpp"
#include "marrik/wlc.hpp"
#include "support/test_support.hpp"

using namespace kelvarro;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Answers prompts from a script and remembers what was asked; end of the script is
// end of input.
class ScriptedPrompter : public Prompter {
 public:
  // With the default empty script the first question throws, so a test that passes no answers also
  // shows that its settings ask for nothing.
  explicit ScriptedPrompter(std::deque<std::string> answers = {}) : answers_(std::move(answers)) {}
  std::string ask(const std::string& text, bool echo) override {
    // The question is noted before the script is looked at, so an unanswered one is in the list
    // too. The " [hidden]" mark lets the expected lists check that passwords are asked for without
    // echo.
    asked.push_back(text + (echo ? "" : " [hidden]"));
    if (answers_.empty()) throw PromptError("end of input at the prompt \"" + text + "\"");
    std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::vector<std::string> asked;

 private:
  std::deque<std::string> answers_;
};

// Keeps the folder, the prompter and the settings together for as long as a test looks at them.
// Members are destroyed in reverse order, so the settings go first and the folder last. Where a
// test uses the result of load() without naming it, all three end with that statement.
struct Loaded {
  TempDir dir;
  ScriptedPrompter prompter;
  std::unique_ptr<Settings> k;
};

// Writes the text as config.ini in a folder of its own and reads it with the scripted prompter.
// The text is written unchanged, so the line numbers that tests expect in messages count from the
// first line of `ini`.
std::unique_ptr<Loaded> load(const std::string& ini, std::deque<std::string> answers = {},
                             SettingsRole role = SettingsRole::run) {
  auto l = std::make_unique<Loaded>();
  l->prompter = ScriptedPrompter(std::move(answers));
  write_file(l->dir / "config.ini", ini);
  l->k = std::make_unique<Settings>(
      load_settings((l->dir / "config.ini").string(), l->prompter, program_logger(), true, role));
  return l;
}

// The key_file line of settings that hand work out or serve: a file of keys for the
// sites the tests name, readable by its owner only.
std::string keys_line() {
  // Both statics are made at the first call and then shared, so each call gives the same path and
  // a test may call this again to build the text it expects. The folder is declared first because
  // the lambda below writes into it.
  static TempDir dir;
  static const std::string line = [] {
    std::string text;
    // One row for each site: its name, a blank and 64 characters of key. The sites east, west and
    // north must stay out of this list, since tests below expect the message that the file holds
    // no key for them.
    for (const char* site : {"default", "harbour", "hill-2"}) text += std::string(site) + " " + std::string(64, '7') + "\n";
    write_file(dir / "keys", text);
    ::chmod((dir / "keys").c_str(), 0600);
    return "key_file = " + (dir / "keys").string() + "\n";
  }();
  return line;
}

// Gives the message of the start-up error, or an empty text when the settings load. An empty text
// holds none of the expected pieces, so a bad file that is accepted fails its test. Other kinds of
// exception are not caught and fail the test too.
std::string load_error(const std::string& ini, std::deque<std::string> answers = {},
                       SettingsRole role = SettingsRole::run) {
  try {
    load(ini, std::move(answers), role);
  } catch (const StartupError& e) {
    return e.what();
  }
  return "";
}

// The four credentials a controller needs, to be placed under [General] so that no question is
// asked. They leave out ap_enable, which lets tests see its fallback. They take four lines, which
// counts wherever a test expects a line number after them.
const char* kCreds = "wlc_user = u\nwlc_pasw = p\nap_user = au\nap_pasw = ap\n";

}  // namespace

TEST(Readconf, ReadingsOfSettings) {
  struct Case {
    std::string general;
    bool utctime, event_enable, poller_enable;
    long concurrent_conn;
  };
  // The row with an empty text pins the defaults. In the next row "on" is not a word for utctime
  // and reads as false without an error, while event_enable accepts it. Key names match in any
  // case, an empty concurrent_conn means the default of 30, and 10000 is the highest value taken.
  const Case cases[] = {
      {"", false, false, true, 30},
      // yes/no words: only yes, true, t and 1; on/off keys also take on/off.
      {"utctime = on\nevent_enable = on\n", false, true, true, 30},
      {"utctime = T\nevent_enable = YES\npoller_enable = off\n", true, true, false, 30},
      {"Poller_Enable = 0\nconcurrent_conn = 4\n", false, false, false, 4},
      {"concurrent_conn =\n", false, false, true, 30},
      {"concurrent_conn = 10000\n", false, false, true, 10000},
  };
  for (const auto& c : cases) {
    auto l = load("[General]\n" + c.general);
    SCOPED_TRACE(c.general);
    EXPECT_EQ(l->k->utctime, c.utctime);
    EXPECT_EQ(l->k->event_enable, c.event_enable);
    EXPECT_EQ(l->k->poller_enable, c.poller_enable);
    EXPECT_EQ(l->k->concurrent_conn, c.concurrent_conn);
  }
}

TEST(Readconf, TextDefaultsAndFallbacks) {
  auto l = load("[General]\ntftp_addr =\nftp_path =\ntftp_path = /srv/\n");
  EXPECT_EQ(l->k->tftp_addr, "self");
  EXPECT_EQ(l->k->ftp_addr, "self");
  // ftp_path is in the file but empty, which counts as not set, so it takes the value of
  // tftp_path.
  EXPECT_EQ(l->k->ftp_path, "/srv/");
  EXPECT_EQ(l->k->poller_root, "./data/");
  EXPECT_EQ(l->k->logdir, "./logs/");
  EXPECT_FALSE(l->k->syslog_server.has_value());
  EXPECT_FALSE(l->k->wlc_type.has_value());
  EXPECT_NE(l->k->cmdlist_vorsk.find("cmdlist_vorsk.txt"), std::string::npos);

  auto m = load("[General]\ntftp_addr = 127.0.0.9\nlogs = /var/x/\nloc_list = A, B\nloc_filter = yes\n");
  // Only tftp_addr is given here; ftp_addr follows it before it would fall back to "self".
  EXPECT_EQ(m->k->ftp_addr, "127.0.0.9");
  EXPECT_EQ(m->k->logdir, "/var/x/");
  EXPECT_TRUE(m->k->config_data.loc_filter);
  // loc_list is split at the commas and nothing is trimmed, so "A, B" gives a second entry with
  // its leading blank. The sites list further down does drop such blanks.
  EXPECT_EQ(m->k->config_data.loc_list, (std::vector<std::string>{"A", " B"}));
}

TEST(Readconf, GeneralSectionsAndTypedKeys) {
  // Every section whose name contains General is copied; typed keys come only from
  // the one named exactly General; a lower-case general is not it.
  auto l = load("[general]\nwlc_type = 2\n[General-extra]\nftp_user = x\n[General]\nwlc_type = 1\n");
  // The file gives wlc_type twice: 2 under [general] and 1 under [General]. Only the second
  // counts, while ftp_user is still picked up from [General-extra].
  EXPECT_EQ(l->k->wlc_type, 1);
  EXPECT_EQ(l->k->ftp_user, "x");
  EXPECT_FALSE(l->k->config_data.values.contains("Wlc_Type"));
}

TEST(Readconf, ControllerSections) {
  // Each section leaves out something different: north has no mode and stands before [General],
  // south has mode and active but no ap_mode, west has only an empty active, and the name of the
  // last has a third piece.
  auto l = load(std::string("[WLC-north]\nipaddr = 127.0.0.5\n[General]\nwlc_type = 1\n") + kCreds +
                "[WLC-south]\nmode = SSH\nipaddr = 127.0.0.6\nactive = no\n"
                "[WLC-west]\nactive =\n[WLC-a-1]\nipaddr = 127.0.0.8\nmode = ssh\n");
  auto& wlcs = l->k->config_data.wlcs;
  std::vector<std::string> names;
  for (auto& [name, rec] : wlcs) names.push_back(name);
  // Controllers keep the order of the file, also around [General]. The "-1" of [WLC-a-1] is not
  // part of the name.
  EXPECT_EQ(names, (std::vector<std::string>{"north", "south", "west", "a"}));

  auto north = std::dynamic_pointer_cast<marrik::Wlc>(*wlcs.find("north"));
  ASSERT_TRUE(north);  // generation known although General comes later in the file
  EXPECT_EQ(north->ipaddr, "127.0.0.5");
  EXPECT_EQ(north->generation, 1);
  // Neither the section nor [General] sets a mode or a port, and the controller then gets the
  // telnet port.
  EXPECT_EQ(north->port, 23);
  EXPECT_EQ(north->username, "u");
  EXPECT_EQ(north->ap_enable, "ap");  // falls back to the AP password

  auto south = *wlcs.find("south");
  EXPECT_EQ(south->generation, 1);  // "no" is still a non-empty text
  EXPECT_EQ(south->mode, "ssh");  // sessions get the lower-case word
  // No ap_mode is set anywhere in this file, so the mode for the APs follows the controller's own.
  EXPECT_EQ(south->ap_mode, "ssh");
  EXPECT_EQ(south->port, 22);

  // An empty active switches the controller off: its record stays in the map, with generation 0.
  EXPECT_EQ((*wlcs.find("west"))->generation, 0);
  auto a = *wlcs.find("a");
  EXPECT_EQ(a->ipaddr, "127.0.0.8");
  EXPECT_EQ(a->port, 22);
  EXPECT_TRUE(l->prompter.asked.empty());
}

TEST(Readconf, ControllerRecordsByGeneration) {
  // A port in the section wins over the one that the mode implies. The missing ipaddr is no error
  // at this point: the record gets a marker text in place of an address, which the test checks
  // below.
  auto two = load(std::string("[General]\nwlc_type = 2\nwlc_enable = en\n") + kCreds + "[WLC-c]\nport = 2222\n");
  auto nexar = std::dynamic_pointer_cast<marrik::Nexar>(*two->k->config_data.wlcs.find("c"));
  ASSERT_TRUE(nexar);
  EXPECT_EQ(nexar->ipaddr, "missing_wlc_ipaddr");
  EXPECT_EQ(nexar->port, 2222);
  EXPECT_EQ(nexar->pasw_enable, "en");
  EXPECT_EQ(nexar->generation, 2);

  // Without a generation, whether the key is absent or empty, there is no record class to choose.
  // The name is still entered, with a null record, so code that walks the controllers must check
  // for null before using one.
  for (const char* type : {"", "wlc_type =\n"}) {
    auto none = load(std::string("[General]\n") + type + kCreds + "[WLC-c]\n");
    ASSERT_TRUE(none->k->config_data.wlcs.contains("c"));
    EXPECT_EQ(*none->k->config_data.wlcs.find("c"), nullptr);
  }
}

TEST(Readconf, PromptsForMissingCredentials) {
  // Answers are used from the front, so their order has to be that of the questions: controller
  // user, controller password, AP user, AP password. The inactive [WLC-off] lacks the same
  // credentials but causes no question, otherwise the script would run out.
  auto l = load("[General]\nwlc_type = 1\n[WLC-hq]\nipaddr = 127.0.0.5\n[WLC-off]\nactive =\n",
                {"admin", "secret", "apadmin", "apsecret"});
  EXPECT_EQ(l->prompter.asked, (std::vector<std::string>{
                                   "Please specify the WLC username (WLC-hq): ",
                                   "Please specify the WLC password (WLC-hq):  [hidden]",
                                   "Please specify the AP  username (WLC-hq): ",
                                   "Please specify the AP  password (WLC-hq):  [hidden]",
                               }));
  auto hq = *l->k->config_data.wlcs.find("hq");
  EXPECT_EQ(hq->username, "admin");
  EXPECT_EQ(hq->password, "secret");
  EXPECT_EQ(hq->ap_user, "apadmin");
  // Nobody is asked for ap_enable: it takes the AP password that was just typed in.
  EXPECT_EQ(hq->ap_enable, "apsecret");
  auto off = *l->k->config_data.wlcs.find("off");
  EXPECT_FALSE(off->username.has_value());

  // One answer for four questions: the second finds the end of the input, and the load stops with
  // an error instead of going on without a password.
  EXPECT_NE(load_error("[General]\nwlc_type = 1\n[WLC-hq]\n", {"admin"}).find("end of input"), std::string::npos);
}

TEST(Readconf, DataExport) {
  // dx_srv_addr is there but empty and reads as its default, like the port and the user that are
  // not named at all. The password is in the file because the script has no answer for it.
  auto l = load("[General]\n[DataExport]\ndx_enable = on\ndx_srv_addr =\ndx_srv_pasw = pw\ndx_queue = polls\n");
  EXPECT_TRUE(l->k->dx_enable);
  EXPECT_TRUE(l->k->textfile_out);
  EXPECT_EQ(l->k->dx_srv_addr, "localhost");
  EXPECT_EQ(l->k->dx_srv_port, "5672");
  EXPECT_EQ(l->k->dx_srv_user, "guest");
  EXPECT_EQ(l->k->dx_srv_pasw, "pw");
  EXPECT_EQ(l->k->dx_queue, "polls");
  EXPECT_FALSE(l->k->dx_durable);
  EXPECT_TRUE(load("[General]\n[DataExport]\ndx_durable = yes\n")->k->dx_durable);
}

// Sites: a controller's own, else [General]'s, else "default"; the settings-file APs
// take [General]'s. A worker's sites are a comma list.
TEST(Readconf, DistributionAndSites) {
  // Without [Distribution] or any site key, work stays with this run and the one site is
  // "default", for the controller as well.
  auto plain = load(std::string("[General]\nwlc_type = 1\n") + kCreds + "[WLC-a]\nipaddr = 127.0.0.1\n");
  EXPECT_FALSE(plain->k->dist_enable);
  EXPECT_EQ(plain->k->dist_deadline, std::chrono::seconds(3600));
  EXPECT_EQ(plain->k->sites, std::vector<std::string>{"default"});
  EXPECT_EQ(plain->k->site, "default");
  EXPECT_EQ(*plain->k->config_data.wlc_sites.find("a"), "default");

  // Controller a has no site of its own and takes harbour from [General], while b names hill-2. A
  // dist_deadline of 0 is within the range and is kept as 0.
  auto l = load(std::string("[General]\nwlc_type = 1\nsite = harbour\n") + kCreds +
                "[WLC-a]\nipaddr = 127.0.0.1\n[WLC-b]\nipaddr = 127.0.0.2\nsite = hill-2\n"
                "[DataExport]\ndx_srv_pasw = pw\n"
                "[Distribution]\ndist_enable = yes\ndist_deadline = 0\nsites = hill-2, harbour,hill-2\n" + keys_line());
  EXPECT_TRUE(l->k->dist_enable);
  EXPECT_EQ(l->k->dist_deadline, std::chrono::seconds(0));
  // The list "hill-2, harbour,hill-2" loses its blanks and its repeated entry, and keeps the order
  // in which the names first appear.
  EXPECT_EQ(l->k->sites, (std::vector<std::string>{"hill-2", "harbour"}));
  EXPECT_EQ(l->k->site, "harbour");
  EXPECT_EQ(*l->k->config_data.wlc_sites.find("a"), "harbour");
  EXPECT_EQ(*l->k->config_data.wlc_sites.find("b"), "hill-2");

  // A run that hands its work to workers asks for no device credential.
  auto coordinator = load("[General]\nwlc_type = 1\n[WLC-a]\nipaddr = 127.0.0.1\n[DataExport]\ndx_srv_pasw = pw\n"
                          "[Distribution]\ndist_enable = on\n" + keys_line());
  // The file holds no controller or AP credentials, and an ordinary run would ask for them here.
  // The broker password is given, since this kind of run does need that one.
  EXPECT_TRUE(coordinator->prompter.asked.empty());
  EXPECT_TRUE(coordinator->k->config_data.wlcs.find("a"));

  // Only a run that hands its work to workers needs its sites to be names: a file may
  // use "site" for its own references.
  EXPECT_EQ(load("[General]\nsite = North Campus\n")->k->site, "North Campus");
  // Added to a text to make it a run that hands its work out. The checks of site names and keys
  // depend on it; the rows without it hold values that are refused either way, such as the empty
  // piece in "a,,b" or a deadline of -1.
  const std::string on = "[Distribution]\ndist_enable = on\n";
  // Each row pairs a settings text with a piece of the message it must cause. For the site east
  // the path is cut out of keys_line(): "key_file = " is 11 characters and the line feed one more,
  // so the path starts at 11 and is 12 shorter than the line.
  const std::pair<std::string, std::string> bad[] = {
      {"[General]\nsite = two words\n" + on, "key 'site': 'two words' is not a site name"},
      {std::string("[General]\nwlc_type = 1\n") + kCreds + "[WLC-a]\nsite = a/b\n" + on, "[WLC-a], key 'site'"},
      {"[General]\n[Distribution]\nsites = a,,b\n", "key 'sites': '' is not a site name"},
      {"[General]\n[Distribution]\ndist_deadline = -1\n", "'-1' is not a number of seconds from 0 to 604800"},
      {"[General]\n[Distribution]\ndist_enable = maybe\n", "dist_enable"},
      // Jobs and results are signed: a run that hands its work out, and a worker, hold
      // the keys of their sites.
      {"[General]\n[DataExport]\ndx_srv_pasw = pw\n" + on, "[Distribution] key_file is not set"},
      {"[General]\nsite = east\n[AP-List]\nap1 = 127.0.0.1\n[DataExport]\ndx_srv_pasw = pw\n" + on + keys_line(),
       "key 'key_file': '" + keys_line().substr(11, keys_line().size() - 12) + "' holds no key for the site east"},
      {std::string("[General]\nwlc_type = 1\n") + kCreds + "[WLC-a]\nsite = west\n[DataExport]\ndx_srv_pasw = pw\n" + on +
           keys_line(),
       "holds no key for the site west (make one with kelvarro --make-site-key west)"},
      {"[General]\n[DataExport]\ndx_srv_pasw = pw\n" + on + "key_file = /nonexistent/keys\n",
       "key 'key_file': cannot read '/nonexistent/keys'"},
  };
  for (const auto& [ini, expected] : bad) {
    SCOPED_TRACE(ini);
    const std::string err = load_error(ini);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
  // A worker needs the keys of the sites it serves, and no other.
  EXPECT_NE(load_error("[General]\n[Distribution]\nsites = harbour, north\n" + keys_line(), {}, SettingsRole::worker)
                .find("holds no key for the site north"),
            std::string::npos);
  // The key file also holds keys for default and hill-2, which this worker does not serve; that is
  // no error.
  EXPECT_TRUE(load("[General]\n[Distribution]\nsites = harbour\n" + keys_line(), {}, SettingsRole::worker)
                  ->k->site_keys.has("harbour"));
}

TEST(Readconf, DataExportOverTls) {
  TempDir files;
  // Placeholder contents are enough: loading checks that the files can be read and are not
  // folders, not that they hold certificates or keys.
  write_file(files / "ca.pem", "ca");
  write_file(files / "cert.pem", "cert");
  write_file(files / "key.pem", "key");
  const std::string ca = "dx_tls_ca = " + (files / "ca.pem").string() + "\n";
  const std::string cert = "dx_tls_cert = " + (files / "cert.pem").string() + "\n";
  const std::string key = "dx_tls_key = " + (files / "key.pem").string() + "\n";
  const std::string on = "[General]\n[DataExport]\ndx_enable = on\ndx_srv_pasw = pw\ndx_tls = on\n";

  EXPECT_FALSE(load("[General]\n[DataExport]\ndx_enable = on\ndx_srv_pasw = pw\n")->k->dx_tls);
  auto l = load(on + ca + cert + key);
  EXPECT_TRUE(l->k->dx_tls);
  EXPECT_EQ(l->k->dx_tls_ca, (files / "ca.pem").string());
  EXPECT_EQ(l->k->dx_tls_cert, (files / "cert.pem").string());
  EXPECT_EQ(l->k->dx_tls_key, (files / "key.pem").string());
  // Files are only looked at when the broker is used: by the export, by a run that
  // hands its work to workers, and by a worker.
  EXPECT_NO_THROW(load("[General]\n[DataExport]\ndx_tls = on\n"));
  // Names no CA and does not switch the export on. The same text is then refused once for a run
  // with dist_enable and once for a worker, which shows that both count as users of the broker.
  const std::string unused = "[General]\n[DataExport]\ndx_srv_pasw = pw\ndx_tls = on\n" + cert + key;
  EXPECT_NE(load_error(unused + "[Distribution]\ndist_enable = on\n" + keys_line()).find("dx_tls_ca names no CA"),
            std::string::npos);
  EXPECT_NE(load_error(unused, {}, SettingsRole::worker).find("dx_tls_ca names no CA"), std::string::npos);
  // A worker is asked for nothing; a run that hands its work out is asked for the password.
  EXPECT_FALSE(load("[General]\n[Distribution]\n" + keys_line(), {}, SettingsRole::worker)->k->dx_srv_pasw);
  // The question names the broker user in brackets, here the default "guest" because dx_srv_user
  // is not set.
  auto asked = load("[General]\n[Distribution]\ndist_enable = on\n" + keys_line(), {"secret"});
  EXPECT_EQ(asked->k->dx_srv_pasw, "secret");
  EXPECT_EQ(asked->prompter.asked, std::vector<std::string>{"Please specify the RabbitMQ password (guest):  [hidden]"});

  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> expected;  // pieces the message must hold
  };
  const Case cases[] = {
      {"no CA", on + cert + key, {"config.ini, line 5: [DataExport]", "dx_tls_ca names no CA"}},
      {"a certificate without its key", on + ca + cert, {"line 7", "dx_tls_cert is set and dx_tls_key is not"}},
      {"a key without its certificate", on + ca + key, {"line 7", "dx_tls_key is set and dx_tls_cert is not"}},
      {"a CA file that is not there", on + "dx_tls_ca = " + (files / "none.pem").string() + "\n",
       {"line 6", "dx_tls_ca: cannot read '" + (files / "none.pem").string() + "': No such file or directory"}},
      {"a key file that is a folder", on + ca + cert + "dx_tls_key = " + files.path().string() + "\n",
       {"line 8", "dx_tls_key: '" + files.path().string() + "' is a folder"}},
      {"not an on/off word", "[General]\n[DataExport]\ndx_tls = tls1.3\n", {"line 3", "dx_tls", "tls1.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = load_error(c.ini);
    // Stops the test at a case that loads without an error; the trace above gives its name.
    ASSERT_FALSE(err.empty());
    for (const auto& piece : c.expected) EXPECT_NE(err.find(piece), std::string::npos) << err;
  }
}

TEST(Readconf, BadFilesStopWithClearErrors) {
  struct Case {
    std::string ini;
    std::vector<std::string> expected;  // pieces the message must hold
  };
  // A repeated key or section is reported at its second place. A bad mode is reported where it is
  // written, so one that a controller takes from [General] points at [General]. An inactive
  // controller has its mode checked too, and an ap_mode in [General] matters even when there are
  // only [AP-List] entries. The limits of concurrent_conn are 1 and 10000, both allowed.
  const Case cases[] = {
      {"[General]\nevent_enable = y\n", {"line 2", "event_enable", "y"}},
      {"[General]\nwlc_type = one\n", {"line 2", "wlc_type", "one"}},
      {"[General]\nconcurrent_conn = 3x\n", {"concurrent_conn", "3x"}},
      {"[General]\nconcurrent_conn = 0\n", {"concurrent_conn", "at least 1"}},
      {"[General]\nconcurrent_conn = 10001\n", {"line 2", "concurrent_conn", "at most 10000", "'10001'"}},
      {"[General]\nmode = ssh\nmode = telnet\n", {"line 3", "mode"}},
      {"[General]\n[General]\n", {"line 2", "General"}},
      {"[General]\nthis is no setting\n", {"line 2"}},
      {"[General]\nwlc_type = 1\n[WLC-x]\nport = ssh\n", {"line 4", "port", "ssh"}},
      {"[General]\n[DataExport]\ndx_srv_port = amqp\n", {"dx_srv_port", "amqp"}},
      {"[General]\n[DataExport]\ndx_durable = sometimes\n", {"line 3", "dx_durable", "sometimes"}},
      {"[General]\nlogs = %(missing)s\n", {"logs", "missing"}},
      // Settings that could never work.
      {"[General]\nwlc_type = 3\n", {"line 2", "wlc_type", "'3'"}},
      {"[General]\nwlc_type = 0\n[WLC-x]\n", {"line 2", "wlc_type", "'0'"}},
      {"[General]\nwlc_type = 1\nmode = sssh\n[WLC-x]\n", {"line 3", "[General]", "mode", "'sssh'"}},
      {"[General]\nwlc_type = 2\n[WLC-x]\nap_mode = Telnet2\n", {"line 4", "[WLC-x]", "ap_mode", "'Telnet2'"}},
      {"[General]\nwlc_type = 1\n[WLC-x]\nactive =\nmode =\n", {"line 5", "mode", "''"}},
      {"[General]\nap_mode =\n[WLC-x]\n", {"line 2", "ap_mode", "''"}},
      {"[General]\nap_mode = rdp\n[AP-List]\nap-1 = 127.0.0.9\n", {"line 2", "ap_mode", "'rdp'"}},
      {"[General]\ncmdlist_tillo = .\n", {"line 2", "cmdlist_tillo", "'.'", "folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // Several of these texts have controllers without credentials. The four answers let the load
    // get past the questions, so that the error is about the setting and not about the end of the
    // input.
    std::string err = load_error(c.ini, {"u", "p", "au", "ap"});
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err.find("config.ini"), std::string::npos) << err;
    for (const auto& piece : c.expected) EXPECT_NE(err.find(piece), std::string::npos) << err;
  }
}

TEST(Readconf, AccessModesInAnyCase) {
  // The [General] ap_mode serves controller x and the imported AP, while y has its own and keeps
  // it. All words are stored in lower case and the ports follow from them: 22 for ssh, 23 for
  // telnet.
  auto l = load(std::string("[General]\nwlc_type = 2\nap_mode = SSH\n") + kCreds +
                "[WLC-x]\nmode = Telnet\n[WLC-y]\nmode = SSH\nap_mode = TELNET\n[AP-List]\nap-1 = 127.0.0.9\n");
  auto x = *l->k->config_data.wlcs.find("x");
  EXPECT_EQ(x->mode, "telnet");
  EXPECT_EQ(x->port, 23);
  EXPECT_EQ(x->ap_mode, "ssh");
  auto y = *l->k->config_data.wlcs.find("y");
  EXPECT_EQ(y->mode, "ssh");
  EXPECT_EQ(y->port, 22);
  EXPECT_EQ(y->ap_mode, "telnet");
  ASSERT_EQ(l->k->imported_aps.aps.size(), 1u);
  auto ap = l->k->imported_aps.aps.front();
  EXPECT_EQ(ap->mode, "ssh");
  EXPECT_EQ(ap->port, 22);
  // Without ap_mode the imported APs use ssh.
  auto plain = load("[General]\n[AP-List]\nap-1 = 127.0.0.9\n");
  ASSERT_EQ(plain->k->imported_aps.aps.size(), 1u);
  EXPECT_EQ(plain->k->imported_aps.aps.front()->mode, "ssh");
}

// The controller name is the second "-" piece of the section name; two sections
// that give the same one would poll only the later controller.
TEST(Readconf, ControllersSharingANameAreRefused) {
  struct Case {
    std::string ini;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::string("[General]\nwlc_type = 1\n") + kCreds +
           "[WLC-campus-north]\nipaddr = 127.0.0.5\n[WLC-campus-south]\nipaddr = 127.0.0.6\n",
       {"[WLC-campus-north]", "line 7", "[WLC-campus-south]", "line 9", "'campus'"}},
      // Also when the controllers have no generation or one of them is inactive.
      {"[WLC-a-1]\nactive =\n[General]\n[WLC-a-2]\n", {"[WLC-a-1]", "line 1", "[WLC-a-2]", "line 4", "'a'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    std::string err = load_error(c.ini);
    EXPECT_NE(err.find("config.ini"), std::string::npos) << err;
    for (const auto& piece : c.expected) EXPECT_NE(err.find(piece), std::string::npos) << err;
  }
}

// Password values never appear in start-up errors, whichever section holds them.
TEST(Readconf, PasswordValuesStayOutOfErrors) {
  struct Case {
    std::string ini;
    std::string line, key;
  };
  // Most of these values hold a "%" that does not form a usable reference, so reading them fails
  // just where a message might quote the text. The last row is a setting that stands before any
  // section. In each case the file, the line and the key must still be named.
  const Case cases[] = {
      {"[General]\nwlc_pasw = 7%Hunter2x\n", "line 2", "'wlc_pasw'"},
      {"[General]\nwlc_type = 2\n[WLC-x]\nwlc_enable = %(Hunter2x\n", "line 4", "'wlc_enable'"},
      {"[General]\nwlc_type = 2\n[WLC-x]\nap_pasw = %(Hunter2x)s\n", "line 4", "'ap_pasw'"},
      {"[General]\nftp_pasw = %Hunter2x\n", "line 2", "'ftp_pasw'"},
      {"[General]\n[DataExport]\ndx_srv_pasw = 100%Hunter2x\n", "line 3", "'dx_srv_pasw'"},
      {"ap_enable = Hunter2x\n[General]\n", "line 1", "'ap_enable'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    std::string err = load_error(c.ini, {"u", "p", "au", "ap"});
    for (const std::string& piece : {std::string("config.ini"), c.line, c.key})
      EXPECT_NE(err.find(piece), std::string::npos) << err;
    // Compared in lower case, so that the password is also found if the message carries it in
    // another case, as could happen when "%(Hunter2x)s" is looked up as a key name.
    EXPECT_EQ(base::to_lower(err).find("hunter2x"), std::string::npos) << err;
  }
}

TEST(Readconf, MaxOutputMb) {
  // An absent and an empty setting both mean 64. Zero is a valid value and is not replaced by the
  // default.
  const std::pair<const char*, long> accepted[] = {
      {"", 64}, {"max_output_mb =\n", 64}, {"max_output_mb = 8\n", 8}, {"max_output_mb = 0\n", 0}};
  for (const auto& [general, mib] : accepted) {
    SCOPED_TRACE(general);
    EXPECT_EQ(load(std::string("[General]\n") + general)->k->max_output_mb, mib);
  }
  // A negative number, a word and a fraction are each refused with the line, the key and the value
  // in quotes.
  for (const char* value : {"-1", "lots", "1.5"}) {
    SCOPED_TRACE(value);
    std::string err = load_error(std::string("[General]\nmax_output_mb = ") + value + "\n");
    for (const std::string& piece : {std::string("config.ini, line 2"), std::string("max_output_mb"),
                                     "'" + std::string(value) + "'"})
      EXPECT_NE(err.find(piece), std::string::npos) << err;
  }
}

TEST(Readconf, DeviceDeadline) {
  // Follows the same rules as max_output_mb: absent or empty gives the default of 1800, and 0 is
  // kept as 0.
  const std::pair<const char*, long> accepted[] = {
      {"", 1800}, {"device_deadline =\n", 1800}, {"device_deadline = 600\n", 600}, {"device_deadline = 0\n", 0}};
  for (const auto& [general, seconds] : accepted) {
    SCOPED_TRACE(general);
    EXPECT_EQ(load(std::string("[General]\n") + general)->k->device_deadline, seconds);
  }
  // Units are not understood, so "30s" is refused and not read as 30. The last value has twenty
  // digits and is beyond the range of a 64-bit integer; it must end in the same error and not wrap
  // round or be cut to the largest number.
  for (const char* value : {"-1", "soon", "1.5", "30s", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    std::string err = load_error(std::string("[General]\ndevice_deadline = ") + value + "\n");
    for (const std::string& piece : {std::string("config.ini, line 2"), std::string("device_deadline"),
                                     "'" + std::string(value) + "'"})
      EXPECT_NE(err.find(piece), std::string::npos) << err;
  }
}
