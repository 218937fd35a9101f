// Tests of the INI reader: how lines become sections and values, DEFAULT, references,
// typed readings, and the errors users see for malformed files.
#include "kelvarro/ini_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/text.hpp"
#include "support/test_support.hpp"

namespace kelvarro {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Texts parsed through here carry the source name "config.ini", which is why the expected messages
// below can look for "config.ini, line N". LoadsFiles checks the other case, where the path of the
// loaded file is the name.
IniFile parse(std::string_view text) { return IniFile::parse(text, "config.ini"); }

// The message of the IniError that fn throws, or a marker when it throws none.
template <typename Fn>
std::string error_of(Fn fn) {
  // Only IniError is turned into text. An exception of another type passes through and fails the
  // test, so a wrong error type cannot pass for an expected message.
  try {
    fn();
  } catch (const IniError& e) {
    return e.what();
  }
  // None of the substrings the tests look for occurs in this marker, so a call that wrongly
  // succeeds fails the matcher and the output shows why.
  return "<no error>";
}

// One row: text is parsed, then key is looked up in section. The looked-up key may differ in
// letter case from the one in text, as the POLLER_ENABLE row does on purpose.
struct ValueCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  std::optional<std::string> raw;  // nullopt: the key must not exist
};

// Rows that look alike fix different rules. A blank line inside a value adds an empty piece, so
// "a", two blank lines and "b" give "a\n\n\nb", while a comment line there adds nothing, not even
// a line break ("a\nb"). Blank lines that no further continuation follows are dropped.
TEST(IniFile, LinesBecomeValues) {
  const ValueCase cases[] = {
      {"equals sign", "[s]\nk = v", "s", "k", "v"},
      {"colon", "[s]\nk: v", "s", "k", "v"},
      {"first delimiter splits", "[s]\na : b = c", "s", "a", "b = c"},
      {"first delimiter splits, equals first", "[s]\na=b:c", "s", "a", "b:c"},
      {"blanks dropped around key and value", "[s]\n\t key one \t=   v  w  ", "s", "key one",
       "v  w"},
      {"empty value", "[s]\nk =", "s", "k", ""},
      {"no comments at the end of a value", "[s]\nk = a ; b # c", "s", "k", "a ; b # c"},
      {"indented comment line", "[s]\n   ; k = 1\n  # k = 2", "s", "k", std::nullopt},
      {"continuation lines", "[s]\nk = a\n  b\n\tc", "s", "k", "a\nb\nc"},
      {"value starting on the next line", "[s]\nk =\n  a", "s", "k", "\na"},
      {"blank lines inside a value", "[s]\nk = a\n\n   \n  b", "s", "k", "a\n\n\nb"},
      {"trailing blank lines dropped", "[s]\nk = a\n  b\n\n\n[t]", "s", "k", "a\nb"},
      {"comment inside a value is skipped", "[s]\nk = a\n# note\n  b", "s", "k", "a\nb"},
      {"continuation that looks like a header", "[s]\nk = a\n  [x]\n  y = 1", "s", "k",
       "a\n[x]\ny = 1"},
      {"continued-looking line is not a key", "[s]\nk = a\n  y = 1", "s", "y", std::nullopt},
      // The key line sets the indentation to beat; continuation lines do not raise it.
      {"shallower continuation still continues", "[s]\nk = a\n    b\n  c = 1", "s", "k",
       "a\nb\nc = 1"},
      {"keys at the same indentation", "[s]\n  a = 1\n  b = 2", "s", "b", "2"},
      {"no continuation right after a header", "[s]\n  k = 1", "s", "k", "1"},
      {"indented header", "  [s]\nk = a\n b", "s", "k", "a\nb"},
      {"text after the header ignored", "[s] trailing words\nk = v", "s", "k", "v"},
      {"header up to the last bracket", "[a]b] x\nk = v", "a]b", "k", "v"},
      {"CRLF line ends", "[s]\r\nk = a\r\n  b\r\n", "s", "k", "a\nb"},
      {"CR line ends", "[s]\rk = a\r  b\r", "s", "k", "a\nb"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk = v", "s", "k", "v"},
      {"UTF-8 kept as bytes", "[s]\nort = Z\xC3\xBCrich", "s", "ort", "Z\xC3\xBCrich"},
      {"key looked up in lower case", "[s]\nPoller_Enable = on", "s", "POLLER_ENABLE", "on"},
      {"section names are exact", "[General]\nk = v", "general", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniFile ini = parse(c.text);
    // Reading the raw value keeps reference handling out of this test. Comparing optionals also
    // tells an empty value, "", from a key that does not exist, nullopt.
    EXPECT_EQ(ini.get_raw(c.section, c.key), c.raw);
  }
}

TEST(IniFile, SectionsAndKeysInFileOrder) {
  // The text is arranged to catch shortcuts: WLC-b stands before either DEFAULT block, DEFAULT
  // comes in two parts, and General and general differ only in case.
  IniFile ini = parse(
      "[WLC-b]\nZ = 1\na = 2\n"
      "[DEFAULT]\nmode = ssh\nport = 22\n"
      "[General]\nport = 23\n"
      "[general]\n"
      "[DEFAULT]\nuser = admin\n");
  // DEFAULT is left out of the list and has_section denies it, although its keys can be listed and
  // read by that name.
  EXPECT_THAT(ini.sections(), ElementsAre("WLC-b", "General", "general"));
  EXPECT_TRUE(ini.has_section("General"));
  EXPECT_FALSE(ini.has_section("DEFAULT"));
  EXPECT_FALSE(ini.has_section("GENERAL"));
  // A section's own keys come first, in lower case, then those of DEFAULT. Both DEFAULT blocks
  // count even though they follow WLC-b, so the position of DEFAULT in the file must not matter.
  EXPECT_THAT(ini.keys("WLC-b"), ElementsAre("z", "a", "mode", "port", "user"));
  // port is set in both General and DEFAULT but is listed once, at its place among the section's
  // own keys.
  EXPECT_THAT(ini.keys("General"), ElementsAre("port", "mode", "user"));
  EXPECT_THAT(ini.keys("DEFAULT"), ElementsAre("mode", "port", "user"));
  EXPECT_TRUE(ini.keys("missing").empty());
}

TEST(IniFile, DefaultKeysSeenFromEverySection) {
  IniFile ini = parse(
      "[DEFAULT]\nmode = ssh\nport = 22\n"
      "[General]\nport = 23\n"
      "[Other]\n");
  EXPECT_EQ(ini.get("General", "port"), "23");
  EXPECT_EQ(ini.get("General", "mode"), "ssh");
  EXPECT_EQ(ini.get("Other", "port"), "22");
  EXPECT_EQ(ini.get("DEFAULT", "mode"), "ssh");
  // Falling back to DEFAULT needs a section that exists: mode is set in DEFAULT, yet an unknown
  // section yields nullopt. The empty section [Other] is enough for the fallback to work.
  EXPECT_EQ(ini.get("Missing", "mode"), std::nullopt);
  EXPECT_EQ(ini.get("Other", "user"), std::nullopt);
  EXPECT_EQ(ini.line_of("General", "port"), 5);
  EXPECT_EQ(ini.line_of("Other", "PORT"), 3);
  EXPECT_EQ(ini.line_of("Other", "user"), 0);
}

TEST(IniFile, ReferencesResolvedOnRead) {
  struct Case {
    const char* what;
    const char* text;  // read from section [s]
    const char* key;
    const char* value;
  };
  // In the chain row c gives "c", b becomes "c-b" and a becomes "c-b-a". In the escapes row p
  // resolves to "5%" before it is put in, and that percent sign must not be read again as the
  // start of a reference. Using p twice in one value is no loop.
  const Case cases[] = {
      {"double percent", "[s]\nk = 100%% sure", "k", "100% sure"},
      {"reference", "[s]\nroot = /srv\nk = %(root)s/logs", "k", "/srv/logs"},
      {"reference in upper case", "[s]\nroot = /srv\nk = %(ROOT)s", "k", "/srv"},
      {"reference to a later key", "[s]\nk = %(root)s\nroot = /srv", "k", "/srv"},
      {"chain of references", "[s]\na = %(b)s-a\nb = %(c)s-b\nc = c", "a", "c-b-a"},
      {"referenced value keeps its percent escapes", "[s]\np = 5%%\nk = %(p)s of %(p)s", "k",
       "5% of 5%"},
      {"reference to DEFAULT", "[DEFAULT]\nroot = /srv\n[s]\nk = %(root)s", "k", "/srv"},
      // A DEFAULT value sees the keys of the section it is read from.
      {"DEFAULT value uses the section's key",
       "[DEFAULT]\nlog = %(name)s.log\nname = none\n[s]\nname = north", "log", "north.log"},
      {"multi-line value", "[s]\nroot = /srv\nk = a\n  %(root)s", "k", "a\n/srv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniFile ini = parse(c.text);
    EXPECT_EQ(ini.get("s", c.key), c.value);
  }

  // The raw reading must hand back both the reference and the doubled percent sign as written.
  IniFile ini = parse("[s]\nroot = /srv\nk = %(root)s/%%x\n");
  EXPECT_EQ(ini.get_raw("s", "k"), "%(root)s/%%x");
}

TEST(IniFile, BrokenReferencesNameTheKey) {
  struct Case {
    const char* what;
    const char* value;  // of key k on line 2 of section [s], which also holds a = 1
    const char* message;
  };
  const Case cases[] = {
      {"missing key", "%(nothere)s", "%(nothere)s refers to a key that is not set"},
      {"reference to a key of another section", "%(other)s", "refers to a key that is not set"},
      {"self reference", "x%(k)s", "nested more than 10 levels"},
      {"no closing )s", "%(a)", "bad reference '%(a)'"},
      {"missing s", "%(a) and more", "bad reference"},
      {"empty name", "%()s", "bad reference"},
      {"lone percent", "50% off", "'%' must be followed by"},
      {"percent at the end", "50%", "'%' must be followed by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key a exists so that "%(a)" and "%(a) and more" can fail only for their form, not for a
    // missing target. The key other exists in [t] alone, which shows that references do not reach
    // into other sections. Parsing stands outside error_of because these files must parse; only
    // reading k may fail.
    IniFile ini = parse(std::string("[s]\nk = ") + c.value + "\na = 1\n[t]\nother = 2\n");
    // The key is asked for as "K", but the message must name it as 'k', the lower-case form in
    // which keys are kept.
    EXPECT_THAT(error_of([&] { ini.get("s", "K"); }),
                AllOf(HasSubstr("config.ini, line 2"), HasSubstr("[s]"), HasSubstr("'k'"),
                      HasSubstr(c.message)));
    // The raw reading does not resolve references, so a value that get refuses can still be
    // fetched as written.
    EXPECT_NO_THROW(ini.get_raw("s", "k"));
  }

  // A loop through two keys fails the same way from either end.
  IniFile loop = parse("[s]\na = %(b)s\nb = %(a)s\n");
  EXPECT_THAT(error_of([&] { loop.get("s", "b"); }),
              AllOf(HasSubstr("line 3"), HasSubstr("'b'"), HasSubstr("nested")));
}

// Errors reach the console and the logs: for keys that hold passwords they name the
// file, line and key, and nothing of the value, wherever the value comes into play.
TEST(IniFile, PasswordValuesStayOutOfErrors) {
  struct Case {
    const char* what;
    const char* text;
    // The reading that should fail. It does nothing in the last row, where parsing itself must
    // throw.
    std::function<void(const IniFile&)> read;
    const char* line;
    const char* key;
  };
  // The inner lambda has to copy section and key: they are parameters of the outer call, which has
  // returned by the time a case is run.
  auto get = [](const char* section, const char* key) {
    return [=](const IniFile& ini) { ini.get(section, key); };
  };
  // The rows approach the rule from both sides: login is an ordinary key that takes in a password,
  // and ap_pasw is a password key that takes in the ordinary key more. In both, the message names
  // the key that was read and keeps the value out.
  const Case cases[] = {
      {"lone percent", "[s]\nwlc_pasw = 7%Hunter2x\n", get("s", "wlc_pasw"), "line 2", "'wlc_pasw'"},
      {"unclosed reference", "[s]\nap_enable = %(Hunter2x\n", get("s", "ap_enable"), "line 2", "'ap_enable'"},
      {"reference to nothing", "[s]\nWLC_Enable = %(Hunter2x)s\n", get("s", "wlc_enable"), "line 2",
       "'wlc_enable'"},
      {"key naming a password", "[s]\nradius_password = %Hunter2x\n", get("s", "radius_password"), "line 2",
       "'radius_password'"},
      {"password from DEFAULT", "[DEFAULT]\nftp_pasw = %Hunter2x\n[s]\n", get("s", "ftp_pasw"), "line 2",
       "'ftp_pasw'"},
      {"another key takes in a password", "[s]\nlogin = %(dx_srv_pasw)s\ndx_srv_pasw = %Hunter2x\n",
       get("s", "login"), "line 2", "'login'"},
      {"password that refers on", "[s]\nap_pasw = a%(more)s\nmore = %Hunter2x\n", get("s", "ap_pasw"), "line 2",
       "'ap_pasw'"},
      {"typed reading", "[s]\nwlc_pasw = Hunter2x\n",
       [](const IniFile& ini) { ini.get_int("s", "wlc_pasw"); }, "line 2", "'wlc_pasw'"},
      {"setting before any header", "\nap_pasw = Hunter2x\n[s]\n", [](const IniFile&) {}, "line 2",
       "'ap_pasw'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsing happens inside the lambda, so error_of also catches the row that fails before any
    // value is read.
    std::string err = error_of([&] { c.read(parse(c.text)); });
    EXPECT_THAT(err, AllOf(HasSubstr(std::string("config.ini, ") + c.line), HasSubstr(c.key)));
    // The message is lowered before the search because key names are matched in lower case, so a
    // reference such as %(Hunter2x)s could show up as "hunter2x".
    EXPECT_EQ(base::to_lower(err).find("hunter2x"), std::string::npos) << err;
  }
  // Other keys still show their values: that is what users need to mend them.
  EXPECT_THAT(error_of([] { parse("[s]\nlogs = 7%Hunter2x\n").get("s", "logs"); }), HasSubstr("%Hunter2x"));
}

// Ten values that hold references may be passed through; an eleventh is refused.
TEST(IniFile, ReferenceDepthLimit) {
  // Builds keys k1 to k<length>, each referring to the next except the last, which holds "end".
  // With length 3: k1 = %(k2)s, k2 = %(k3)s, k3 = end. Hence length - 1 values hold references.
  auto chain = [](int length) {
    std::string text = "[s]\n";
    for (int i = 1; i < length; ++i)
      text += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
    text += "k" + std::to_string(length) + " = end\n";
    return parse(text);
  };
  // Length 11 makes ten values with references, the most that is allowed, and length 12 makes
  // eleven. Moving the limit by one in either direction breaks one of these two checks.
  EXPECT_EQ(chain(11).get("s", "k1"), "end");
  EXPECT_THAT(error_of([&] { chain(12).get("s", "k1"); }), HasSubstr("nested more than 10"));
}

TEST(IniFile, MalformedFilesNameTheLine) {
  struct Case {
    const char* what;
    const char* text;
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"duplicate section", "[s]\na = 1\n[t]\n[s]\n", "line 4", "duplicate section [s]"},
      {"duplicate key", "[General]\nmode = ssh\n\nmode = telnet\n", "line 4",
       "duplicate key 'mode' in section [General]"},
      {"duplicate key differing in case", "[s]\nMode = ssh\nMODE = telnet\n", "line 3",
       "duplicate key 'mode'"},
      {"duplicate key across two DEFAULT blocks", "[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nA = 2\n",
       "line 5", "duplicate key 'a' in section [DEFAULT]"},
      {"stray line", "[s]\na = 1\njust words\n", "line 3", "'just words'"},
      {"empty brackets are no header", "[s]\n[]\n", "line 2", "'[]'"},
      {"empty key", "[s]\n  = v\n", "line 2", "without a key name"},
      {"no section header", "k = v\n[s]\n", "line 1", "no section header"},
      {"no section header after comments", "# settings\n\n; more\nk = v\n", "line 4",
       "no section header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(error_of([&] { parse(c.text); }),
                AllOf(HasSubstr(std::string("config.ini, ") + c.line), HasSubstr(c.message)));
  }

  // Every stray line is reported, not only the first.
  EXPECT_THAT(error_of([] { parse("[s]\nfoo\na = 1\nbar\n"); }),
              AllOf(HasSubstr("line 2"), HasSubstr("'foo'"), HasSubstr("line 4"),
                    HasSubstr("'bar'")));
  // The same key in two sections is no duplicate.
  EXPECT_NO_THROW(parse("[a]\nk = 1\n[b]\nk = 2\n[DEFAULT]\nk = 3\n"));
}

TEST(IniFile, OnOffWords) {
  // The words are accepted in any mix of upper and lower case.
  const std::pair<const char*, bool> accepted[] = {
      {"1", true},  {"yes", true}, {"TRUE", true},  {"On", true},
      {"0", false}, {"No", false}, {"false", false}, {"OFF", false},
  };
  for (const auto& [word, expected] : accepted) {
    SCOPED_TRACE(word);
    EXPECT_EQ(parse(std::string("[General]\nevent_enable = ") + word).get_bool("General",
                                                                             "event_enable"),
              expected);
  }
  // An empty value is an error here and its message shows '', whereas get_int below reads an empty
  // value as not set. "yes please" shows that the whole value must match, not just its first word.
  for (const char* word : {"y", "t", "enabled", "yes please", ""}) {
    SCOPED_TRACE(word);
    IniFile ini = parse(std::string("[General]\n\nEvent_Enable = ") + word);
    EXPECT_THAT(error_of([&] { ini.get_bool("General", "event_enable"); }),
                AllOf(HasSubstr("config.ini, line 3"), HasSubstr("[General]"),
                      HasSubstr("'event_enable'"), HasSubstr(std::string("'") + word + "'")));
  }
  EXPECT_EQ(parse("[General]\n").get_bool("General", "event_enable"), std::nullopt);
  // The reference is resolved first, and the word is judged on the result, "on".
  EXPECT_EQ(parse("[General]\nflag = %(v)s\nv = on").get_bool("General", "flag"), true);
}

TEST(IniFile, WholeNumbers) {
  // The last row starts its number on a continuation line, so the stored value is "\n42"; the
  // leading line break must not spoil the number.
  const std::pair<const char*, long> accepted[] = {
      {"30", 30}, {"-5", -5}, {"+7", 7}, {"007", 7}, {"\n  42", 42},
  };
  for (const auto& [text, expected] : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(std::string("[General]\nwlc_type = ") + text).get_int("General", "wlc_type"),
              expected);
  }
  // The whole value must be a decimal number: "30s" is not cut down to 30. The last text is too
  // large for a 64-bit integer and must be refused, not clamped or wrapped.
  for (const char* text : {"two", "3.5", "30s", "0x10", "1_000", "- 5", "+", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    IniFile ini = parse(std::string("[General]\nwlc_type = ") + text);
    EXPECT_THAT(error_of([&] { ini.get_int("General", "wlc_type"); }),
                AllOf(HasSubstr("config.ini, line 2"), HasSubstr("[General]"),
                      HasSubstr("'wlc_type'"), HasSubstr(text)));
  }
  // blanks resolves to a single blank. That is not the same as the empty value of empty: it gives
  // an error instead of nullopt, because something is there that is not a number.
  IniFile ini = parse("[General]\nempty =\nref = %(n)s\nn = 12\nblanks = %(empty)s %(empty)s\n");
  EXPECT_EQ(ini.get_int("General", "empty"), std::nullopt);
  EXPECT_EQ(ini.get_int("General", "absent"), std::nullopt);
  EXPECT_EQ(ini.get_int("General", "ref"), 12);
  EXPECT_THAT(error_of([&] { ini.get_int("General", "blanks"); }), HasSubstr("not a whole number"));
}

TEST(IniFile, LoadsFiles) {
  testsupport::TempDir dir;
  auto path = (dir / "config.ini").string();
  testsupport::write_file(path, "[General]\r\nwlc_type = 2\r\n[WLC-north]\r\nipaddr = 127.0.0.5\r\n");
  IniFile ini = IniFile::load(path);
  EXPECT_EQ(ini.source_name(), path);
  EXPECT_THAT(ini.sections(), ElementsAre("General", "WLC-north"));
  EXPECT_EQ(ini.get_int("General", "wlc_type"), 2);
  EXPECT_EQ(ini.get("WLC-north", "ipaddr"), "127.0.0.5");

  // A file larger than one read arrives whole.
  std::string long_value(40000, 'x');
  // The key last stands behind the 40000 characters, so finding it shows that the rest of the file
  // arrived too, not only the long value.
  testsupport::write_file(path, "[s]\nk = " + long_value + "\nlast = 1\n");
  EXPECT_EQ(IniFile::load(path).get("s", "k"), long_value);
  EXPECT_EQ(IniFile::load(path).get("s", "last"), "1");

  // Missing and unreadable files read as empty; the caller checks existence itself.
  for (const std::string& unreadable : {(dir / "absent.ini").string(), dir.path().string()}) {
    SCOPED_TRACE(unreadable);
    IniFile none = IniFile::load(unreadable);
    EXPECT_TRUE(none.sections().empty());
    EXPECT_EQ(none.source_name(), unreadable);
  }

  testsupport::write_file(path, "[General]\nmode = a\nmode = b\n");
  // Loading does not swallow parse errors: an unreadable file counts as empty, but a readable,
  // malformed one throws, with the full path in place of "config.ini".
  EXPECT_THAT(error_of([&] { IniFile::load(path); }), HasSubstr(path + ", line 3: duplicate key"));
}

}  // namespace
}  // namespace kelvarro
