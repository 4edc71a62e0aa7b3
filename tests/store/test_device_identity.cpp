// How a person names a device: the short form of its uuid (its length a function of the
// set of uuids alone), an exact name, or an old script's row id; and what is refused
// because it fits several devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/dictionary.h"
#include "store/archive.h"
#include "store/archive_common.h"

namespace zev::store {
namespace {

TEST(ShortUuidLength, IsOneMoreThanTheLongestPrefixTwoUuidsShareAndAtLeastSix) {
  struct Case {
    const char* why;
    std::vector<std::string> uuids;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"no device", {}, 6},
      {"one device", {"3f2a9c1e-0000-4000-8000-000000000001"}, 6},
      {"no shared prefix", {"3f2a9c1e-0000-4000-8000-000000000001", "a0b1c2d3-0000-4000-8000-000000000002"}, 6},
      {"sharing five digits", {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9d1e-0000-4000-8000-000000000002"}, 6},
      {"sharing six", {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c2e-0000-4000-8000-000000000002"}, 7},
      {"sharing seven", {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1f-0000-4000-8000-000000000002"}, 8},
      // Past the first hyphen the digits go on as if it were not there.
      {"sharing eight, up to the hyphen",
       {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1e-1000-4000-8000-000000000002"},
       9},
      {"sharing nine, across the hyphen",
       {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1e-0100-4000-8000-000000000002"},
       10},
      {"the longest pair decides, not the first",
       {"00000000-0000-4000-8000-000000000001", "3f2a9c1e-0000-4000-8000-000000000001",
        "7777aaaa-0000-4000-8000-000000000003", "3f2a9c1f-0000-4000-8000-000000000002"},
       8},
      {"upper case is the same uuid", {"3F2A9C1E-0000-4000-8000-000000000001", "3f2a9c2e-0000-4000-8000-000000000002"}, 7},
      {"one uuid twice is one device", {"3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1e-0000-4000-8000-000000000001"}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortUuidLength(c.uuids), c.length) << c.why;
    // Whatever order the uuids come in: two archives holding them show the same.
    std::vector<std::string> reversed(c.uuids.rbegin(), c.uuids.rend());
    EXPECT_EQ(ShortUuidLength(reversed), c.length) << c.why;
    // And the short forms tell the distinct uuids apart.
    const ShortUuids shortUuids(c.uuids);
    for (std::size_t i = 0; i < c.uuids.size(); ++i) {
      for (std::size_t j = i + 1; j < c.uuids.size(); ++j) {
        if (UuidDigits(c.uuids[i]) == UuidDigits(c.uuids[j])) continue;
        EXPECT_NE(shortUuids.Of(c.uuids[i]), shortUuids.Of(c.uuids[j])) << c.why;
      }
    }
  }
  EXPECT_EQ(ShortUuid("3F2A9C1E-0000-4000-8000-000000000001", 10), "3f2a9c1e00");
}

DeviceSummary Device(std::int64_t id, std::string uuid, std::string name) {
  DeviceSummary d;
  d.id = id;
  d.uuid = std::move(uuid);
  d.name = std::move(name);
  return d;
}

TEST(LookUpDevice, TakesANameAUuidPrefixOrARowIdAndRefusesWhatFitsSeveral) {
  // Two devices of one name (two laptops named theirs alike, then synced), two uuids
  // sharing six digits, and a device whose name looks like another's row id.
  const std::vector<DeviceSummary> devices = {
      Device(1, "3f2a9c10-0000-4000-8000-000000000001", "Stacja"),
      Device(2, "3f2a9c20-0000-4000-8000-000000000002", "Stacja"),
      Device(3, "7b000000-0000-4000-8000-000000000003", ""),
      Device(4, "c0ffee00-0000-4000-8000-000000000004", "1"),
      Device(123456, "d1000000-0000-4000-8000-000000000005", "Daleka"),
      Device(6, "12345600-0000-4000-8000-000000000006", "Bliska"),
  };
  struct Case {
    std::string text;
    std::optional<std::int64_t> device;
    std::vector<std::int64_t> candidates;
  };
  const std::vector<Case> cases = {
      {"Stacja", std::nullopt, {1, 2}},        // the same name twice: neither is guessed
      {"3f2a9c", std::nullopt, {1, 2}},        // a prefix both uuids share
      {"3f2a9c1", 1, {}},                      // one digit more tells them apart
      {"3F2A9C2", 2, {}},                      // typed in capitals
      {"3f2a9c20-0000", 2, {}},                // with the uuid's hyphen
      {"3f2a9c20-0000-4000-8000-000000000002", 2, {}},
      {"7b0000", 3, {}},                       // six digits: the shortest prefix taken
      {"7b000", std::nullopt, {}},             // shorter is no prefix (nor a name, nor an id)
      {"1", 4, {}},                            // an exact name beats the row id 1
      {"3", 3, {}},                            // a row id, as older scripts give it
      {"99", std::nullopt, {}},
      {"123456", std::nullopt, {6, 123456}},   // a uuid prefix and another device's row id
      {"stacja", std::nullopt, {}},            // names are exact
      {"", std::nullopt, {}},
      {"3f2a9cxx", std::nullopt, {}},          // not hex: no prefix
  };
  for (const Case& c : cases) {
    const DeviceLookup found = LookUpDevice(devices, c.text);
    EXPECT_EQ(found.device, c.device) << c.text;
    std::vector<std::int64_t> candidates;
    for (const DeviceSummary& d : found.candidates) candidates.push_back(d.id);
    EXPECT_THAT(candidates, testing::UnorderedElementsAreArray(c.candidates)) << c.text;
    EXPECT_EQ(found.Ambiguous(), !c.candidates.empty()) << c.text;
  }
}

TEST(DeviceDisplayName, NamesAnUnnamedDeviceByTheStartOfItsUuidInEitherLanguage) {
  const DeviceSummary unnamed = Device(17, "3f2a9c1e-0000-4000-8000-000000000001", "");
  Dictionary words;
  EXPECT_EQ(words.Show(DeviceDisplayName(unnamed)), "Urządzenie bez nazwy 3f2a9c");
  EXPECT_EQ(words.Show(DeviceDisplayName(unnamed, 8)), "Urządzenie bez nazwy 3f2a9c1e");
  words.LoadBuiltInEnglish();
  EXPECT_EQ(words.Show(DeviceDisplayName(unnamed)), "Unnamed device 3f2a9c");
  // A name is shown as typed, made printable, in either language.
  EXPECT_EQ(words.Show(DeviceDisplayName(Device(17, unnamed.uuid, "Stacja\x1b"))), "Stacja\\x1b");
}


// Which devices are one, from the matches the rule found and a person's decisions. The
// local ids run against the uuids' order (1 has the highest uuid), so that a derivation
// that took the matches by local id would keep another pair apart.
TEST(DeriveClasses, KeepsApartWhatAPersonSeparatedAlsoThroughAThirdDevice) {
  const std::map<std::int64_t, std::string> devices = {
      {1, "dddddddd-0000-4000-8000-000000000000"},
      {2, "cccccccc-0000-4000-8000-000000000000"},
      {3, "bbbbbbbb-0000-4000-8000-000000000000"},
      {4, "aaaaaaaa-0000-4000-8000-000000000000"},
  };
  const auto decision = [&](std::int64_t a, std::int64_t b, bool same, std::int64_t when) {
    return DeviceDecisionFact{"5b000000-0000-4000-8000-00000000000" + std::to_string(when), devices.at(a),
                              devices.at(b), same, "nowak", when};
  };
  using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* why;
    Pairs matches;
    std::vector<DeviceDecisionFact> decisions;
    std::map<std::int64_t, std::int64_t> classes;  // each named by its lowest uuid
  };
  const std::vector<Case> cases = {
      {"matches alone make one class", {{1, 2}, {2, 3}}, {}, {{1, 3}, {2, 3}, {3, 3}, {4, 4}}},
      {"a separated pair of a match", {{1, 2}}, {decision(1, 2, false, 1)}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      // 3-2 comes before 2-1 by uuid (b… < c… < d…): 3 and 2 are one, 1 stays apart.
      {"separated though a third matches both", {{1, 2}, {2, 3}}, {decision(1, 3, false, 1)},
       {{1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"the matches given in another order", {{2, 3}, {2, 1}}, {decision(3, 1, false, 1)},
       {{1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"a later join takes the separation back", {{1, 2}, {2, 3}},
       {decision(1, 3, false, 1), decision(3, 1, true, 2)}, {{1, 3}, {2, 3}, {3, 3}, {4, 4}}},
      {"a person's joins join through a separation", {},
       {decision(1, 3, false, 1), decision(1, 4, true, 2), decision(4, 3, true, 3)},
       {{1, 4}, {2, 2}, {3, 4}, {4, 4}}},
      {"a match into a class holding a separated device", {{2, 4}},
       {decision(1, 4, true, 1), decision(1, 2, false, 2)}, {{1, 4}, {2, 2}, {3, 3}, {4, 4}}},
      {"a decision naming a device not here decides nothing", {{1, 2}},
       {DeviceDecisionFact{"5b000000-0000-4000-8000-000000000009", devices.at(1),
                           "eeeeeeee-0000-4000-8000-000000000000", false, "nowak", 1}},
       {{1, 2}, {2, 2}, {3, 3}, {4, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(common::DeriveClasses(devices, c.matches, c.decisions), c.classes);
  }
}

}  // namespace
}  // namespace zev::store
