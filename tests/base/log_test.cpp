/*
 * Checks the text of log entries and the settings that shape it. formatFrom turns two settings
 * into a Format, and entryText uses that Format with the source, level, text and moment to build
 * an entry, or an empty string when the level is below the threshold. The moment is passed in, so
 * JSON entries can be compared byte for byte.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using logging::Level;
using logging::Source;

// 2026-12-01T09:30:05.042Z
const auto kMoment =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1796117405042));

// Handler and start-up lines get a line end even if they already have one, so "a: b\n" ends in
// two. Runtime lines get one only where it is missing.
TEST(LogEntry, PlainLinesKeepEachSourcesShape) {
  const logging::Format plain;
  struct Case {
    const char* name;
    Source source;
    std::string_view text;
    std::string_view line;  // after the date and time, for the runtime client's lines
  };
  const Case cases[] = {
      {"handler line gets its line end", Source::Handler, "[Dog Pet]", "[Dog Pet]\n"},
      {"handler message ending in a line end keeps it", Source::Handler, "a: b\n", "a: b\n\n"},
      {"multi-line message stays one entry", Source::Handler, "a\n\tb", "a\n\tb\n"},
      {"runtime line gets a line end", Source::Runtime, "{\"x\":1}", "{\"x\":1}\n"},
      {"runtime line with its own gets none", Source::Runtime, "gone\n", "gone\n"},
      {"start-up line always gets one", Source::StartUp, "no session\n", "no session\n\n"},
  };
  for (const Case& c : cases) {
    // A request id is passed each time, yet the expected lines have none: plain entries do not
    // carry it.
    const std::string written =
        logging::entryText(plain, c.source, Level::Info, c.text, {}, "req-1", kMoment);
    // The prefix is 20 characters: ten for the date, a space, eight for the time and a space.
    if (c.source == Source::Runtime) {
      // Local time: the zone is the machine's, so only the shape is fixed.
      ASSERT_TRUE(std::regex_match(written.substr(0, 20),
                                   std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")))
          << c.name;
      // The match above has shown that at least 20 characters are there; on a shorter string,
      // substr(20) would throw.
      EXPECT_EQ(written.substr(20), c.line) << c.name;
    } else {
      EXPECT_EQ(written, c.line) << c.name;
    }
  }
}

// Fields that are empty leave their key out altogether. The runtime line "gone\n" loses its line
// end inside the message, and the entry itself ends in exactly one.
TEST(LogEntry, JsonEntriesCarryTheLineTheLevelAndTheInvocation) {
  // With Trace as the threshold, none of the levels used here is held back.
  const logging::Format json{.json = true, .threshold = Level::Trace};
  struct Case {
    const char* name;
    Source source;
    Level level;
    std::string_view text;
    logging::Fields fields;
    std::string_view requestId;
    std::string_view entry;
  };
  const Case cases[] = {
      {"handler line",
       Source::Handler,
       Level::Info,
       "[Dog Pet]",
       {},
       "req-1",
       R"({"timestamp":"2026-12-01T09:30:05.042Z","level":"INFO","message":"[Dog Pet]","requestId":"req-1"})"},
      {"no invocation, no request id",
       Source::Runtime,
       Level::Fatal,
       "gone\n",
       {},
       "",
       R"({"timestamp":"2026-12-01T09:30:05.042Z","level":"FATAL","message":"gone"})"},
      {"stage and type after the line",
       Source::Handler,
       Level::Error,
       "Upload failed: x\n\ty",
       {.stage = "Upload", .errorType = "NoSuchBucket"},
       "r",
       R"({"timestamp":"2026-12-01T09:30:05.042Z","level":"ERROR","message":"Upload failed: x\n\ty","requestId":"r","stage":"Upload","errorType":"NoSuchBucket"})"},
      {"outside bytes escaped",
       Source::Handler,
       Level::Warn,
       "\x01\"\xff",
       {},
       "",
       R"({"timestamp":"2026-12-01T09:30:05.042Z","level":"WARN","message":"\u0001\"\ufffd"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::entryText(json, c.source, c.level, c.text, c.fields, c.requestId, kMoment),
              std::string(c.entry) + "\n")
        << c.name;
  }
}

// 7,999 microseconds are 7.999 ms: rounding would give .008 and missing padding .7, where .007 is
// wanted.
TEST(LogEntry, MillisecondsArePaddedAndNeverRounded) {
  const logging::Format json{.json = true, .threshold = Level::Trace};
  const auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(7'999));
  EXPECT_EQ(logging::entryText(json, Source::StartUp, Level::Fatal, "x", {}, "", at),
            R"({"timestamp":"1970-01-01T00:00:00.007Z","level":"FATAL","message":"x"})"
            "\n");
}

// The format name is matched whole and in either case: "json" counts, "JSONL" does not. A level
// given without JSON is ignored, and an unknown one such as "VERBOSE" leaves the threshold at
// Trace.
TEST(LogFormat, JsonOnlyWhenAskedAndTheLevelOnlyWithIt) {
  struct Case {
    const char* format;
    const char* level;
    bool json;
    Level threshold;
  };
  const Case cases[] = {
      {"", "ERROR", false, Level::Trace},      {"TEXT", "ERROR", false, Level::Trace},
      {"JSONL", "", false, Level::Trace},      {"JSON", "", true, Level::Trace},
      {"json", "warn", true, Level::Warn},     {"JSON", "FATAL", true, Level::Fatal},
      {"JSON", "VERBOSE", true, Level::Trace},
  };
  for (const Case& c : cases) {
    // The settings come through a lookup function, so the test can try each pair without changing
    // the process environment.
    const logging::Format format = logging::formatFrom([&](std::string_view name) -> std::string {
      if (name == "AWS_LAMBDA_LOG_FORMAT") return c.format;
      if (name == "AWS_LAMBDA_LOG_LEVEL") return c.level;
      return "";
    });
    EXPECT_EQ(format.json, c.json) << c.format << " " << c.level;
    EXPECT_EQ(format.threshold, c.threshold) << c.format << " " << c.level;
  }
  // The threshold itself is included: Warn passes a Warn threshold and Info does not. An empty
  // string means there is nothing to write.
  const logging::Format warn{.json = true, .threshold = Level::Warn};
  EXPECT_EQ(logging::entryText(warn, Source::Handler, Level::Info, "x", {}, "", kMoment), "");
  EXPECT_NE(logging::entryText(warn, Source::Handler, Level::Warn, "x", {}, "", kMoment), "");
}

}  // namespace
