/*
 * Checks how a submission's optional "conditions" member is judged: verify_submission sets the
 * disturbed flag from the submitted figures and refuses malformed members with status 400 and a
 * message naming the member. The second test calls read_conditions directly, inspects the JSON
 * text it stores, and checks the one-line note conditions_note builds from that text.
 */
#include "server/conditions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/server_fixtures.hpp"
#include "server/verify.hpp"

namespace vantorel {
namespace {

// `document` with a "conditions" member of the given text after its last member.
std::string with_conditions(std::string document, const std::string& conditions) {
  // Drops the document's closing brace so the member can be appended; this relies on the document
  // ending in '}' with no trailing whitespace. For example, {"a":1} becomes
  // {"a":1,"conditions":[1]}.
  document.pop_back();
  return document + ",\"conditions\":" + conditions + "}";
}

// Builds a conditions object with one phase named Single-Core; `figures` is pasted after the name,
// so it must begin with a comma.
std::string phase(const std::string& figures) {
  return "{\"disturbed\":false,\"phases\":[{\"phase\":\"Single-Core\"" + figures + "}]}";
}

TEST(ResultConditions, DecidesTheFlagFromTheFiguresAndRefusesMalformedMembers) {
  struct Case {
    const char* name;
    std::string conditions;  // empty: no member
    int status;
    std::string error;
    bool disturbed;
  };
  // The clean row sits just below each disturbing row (others 9.9 against 48, steal 4.9 against 5,
  // a clock of 3000 to 2701 against 2700, spread 9.9 against 40). It also sends "disturbed":true,
  // which has to be ignored.
  const Case cases[] = {
      {"no member", "", 0, "", false},
      {"clean figures, the client's flag ignored",
       "{\"disturbed\":true,\"phases\":[{\"phase\":\"L1\",\"others_percent\":9.9,"
       "\"steal_percent\":4.9,\"spread_percent\":9.9,\"clock_before_mhz\":3000,"
       "\"clock_after_mhz\":2701}]}",
       0, "", false},
      {"other work", phase(",\"others_percent\":48.0,\"steal_percent\":0"), 0, "", true},
      {"steal", phase(",\"others_percent\":0,\"steal_percent\":5"), 0, "", true},
      {"clock drop", phase(",\"clock_before_mhz\":3000,\"clock_after_mhz\":2700"), 0, "", true},
      {"spread", phase(",\"spread_percent\":40,\"others_percent\":null"), 0, "", true},
      {"not an object", "[1]", 400, "Member conditions must be an object", false},
      {"no phases", "{\"disturbed\":false}", 400, "Member conditions.phases must be an array",
       false},
      {"a phase without a name", "{\"phases\":[{\"others_percent\":1}]}", 400,
       "Member conditions.phases[0].phase must be a text of 1 to 40 characters", false},
      {"a share above 100", phase(",\"others_percent\":100.5"), 400,
       "Member conditions.phases[0].others_percent is out of range", false},
      {"a text figure", phase(",\"spread_percent\":\"40\""), 400,
       "Member conditions.phases[0].spread_percent must be a number or null", false},
      {"a clock of 0", phase(",\"clock_before_mhz\":0"), 400,
       "Member conditions.phases[0].clock_before_mhz is out of range", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document is built for each case, so no case sees another's conditions.
    const std::string document = testing::compute_document(7);
    const Verification v = verify_submission(
        c.conditions.empty() ? document : with_conditions(document, c.conditions));
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.error, c.error);
    EXPECT_EQ(v.result.disturbed, c.disturbed);
    if (c.status == 0) {
      // Conditions text is kept only when the member was sent.
      EXPECT_EQ(v.result.conditions.empty(), c.conditions.empty());
    }
  }
}

TEST(ResultConditions, StoredTextAndBadgeNote) {
  ResultConditions read;
  const nlohmann::json document = nlohmann::json::parse(
      "{\"conditions\":{\"phases\":[{\"phase\":\"Single-Core\",\"others_percent\":48.4,"
      "\"steal_percent\":6,\"clock_before_mhz\":3300,\"clock_after_mhz\":2900,\"extra\":1},"
      "{\"phase\":\"All-Cores\",\"others_percent\":1,\"steal_percent\":0},"
      "{\"phase\":\"L2\",\"spread_percent\":40}]}}");
  // A false return means the member was accepted.
  ASSERT_FALSE(read_conditions(document, read));
  EXPECT_TRUE(read.disturbed);
  const nlohmann::json stored = nlohmann::json::parse(read.text);
  EXPECT_FALSE(stored["phases"][0].contains("extra"));
  // 2900 / 3300 is about 0.879, which is why the note reads "clock fell 12%"; 48.4 is shown as
  // 48%.
  EXPECT_NEAR(stored["phases"][0]["clock_ratio"].get<double>(), 2900.0 / 3300.0, 1e-12);
  EXPECT_FALSE(stored["phases"][1]["disturbed"].get<bool>());
  // The All-Cores phase has clean figures, so it is left out of the note.
  EXPECT_EQ(conditions_note(read.text),
            "Measured while disturbed. Single-Core: other work 48%, steal 6%, clock fell 12%; "
            "L2: repeats spread 40%");
  // Text that cannot be parsed gives no note rather than an error.
  EXPECT_EQ(conditions_note("not json"), "");
}

}  // namespace
}  // namespace vantorel
