#include "boardchoice/choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardchoice/board_kind.h"

namespace {

// The pairs as the board and the chip present them, written here, so that
// a wrong constant of the protocol header is caught.
constexpr fx2::VendorProduct instrument{0x16D0, 0x05B4};
constexpr fx2::VendorProduct maker{0x151F, 0x0023};
constexpr fx2::VendorProduct bare_chip{0x04B4, 0x8613};

struct KindCase {
  fx2::VendorProduct pair;
  Connection connection;
  BoardKind kind;
  std::string words;
};

}  // namespace

TEST(BoardKind, EachPairIsOneKindAndTheInstrumentsDependsOnTheConnection) {
  const KindCase cases[] = {
      {instrument, Connection::first, BoardKind::finished, "the instrument"},
      {instrument, Connection::after_renumerate, BoardKind::instrument, "the instrument"},
      {maker, Connection::first, BoardKind::maker, "the maker's firmware"},
      {maker, Connection::after_renumerate, BoardKind::maker, "the maker's firmware"},
      {bare_chip, Connection::first, BoardKind::bare_chip, "a bare chip"},
      // Half a pair is no pair: each half against the other's.
      {{0x16D0, 0x0023}, Connection::first, BoardKind::other, "another device"},
      {{0x151F, 0x05B4}, Connection::first, BoardKind::other, "another device"},
      {{0x04B4, 0x8614}, Connection::first, BoardKind::other, "another device"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.words + " " + std::to_string(c.pair.vendor) + ":" + std::to_string(c.pair.product));
    EXPECT_EQ(classify(c.pair, c.connection), c.kind);
    EXPECT_EQ(kind_words(classify(c.pair, c.connection)), c.words);
  }
}

namespace {

struct TakeCase {
  const char* name;
  ChoiceRules rules;
  BoardKind kind;
  std::string port;
  Take take;
};

ChoiceRules station(std::vector<std::string> rescue_ports) {
  ChoiceRules rules;
  rules.pin = "1-2";
  rules.bare_chip_ports = std::move(rescue_ports);
  return rules;
}

ChoiceRules batch(bool finished) {
  ChoiceRules rules;
  rules.finished = finished;
  return rules;
}

}  // namespace

TEST(Choice, ABoardIsTakenOnlyWhereNobodyElsesCanStandInForIt) {
  const TakeCase cases[] = {
      {"unpinned run, maker's board", run_rules("", false), BoardKind::maker, "1-1", Take::yes},
      {"unpinned run, finished board", run_rules("", false), BoardKind::finished, "1-1", Take::yes},
      // A bare chip is taken at no port but the pin, whatever the setting says.
      {"unpinned run told to take bare chips", run_rules("", true), BoardKind::bare_chip, "1-1", Take::bare_chip},
      {"pinned run, bare chip at its port", run_rules("1-1", true), BoardKind::bare_chip, "1-1", Take::yes},
      {"pinned run refusing bare chips", run_rules("1-1", false), BoardKind::bare_chip, "1-1", Take::bare_chip},
      {"pinned run, maker's board elsewhere", run_rules("1-1", true), BoardKind::maker, "1-10", Take::no},
      {"pinned run, bare chip elsewhere", run_rules("1-1", true), BoardKind::bare_chip, "1-1.1", Take::no},
      {"no board of ours", run_rules("", false), BoardKind::other, "1-1", Take::no},
      {"station, bare chip at a rescue port", station({"1-1", "1-2"}), BoardKind::bare_chip, "1-2", Take::yes},
      {"station, bare chip at another port", station({"1-1"}), BoardKind::bare_chip, "1-2", Take::bare_chip},
      {"batch, finished boards left", batch(false), BoardKind::finished, "1-3", Take::finished},
      {"batch, finished boards taken", batch(true), BoardKind::finished, "1-3", Take::yes},
      {"batch, maker's board", batch(false), BoardKind::maker, "1-3", Take::yes},
      {"batch, bare chip", batch(true), BoardKind::bare_chip, "1-3", Take::bare_chip},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take(c.rules, c.kind, c.port), c.take);
  }
  // A carrier that cannot name the port names none a bare chip may be taken at.
  EXPECT_FALSE(takes_bare_chip(run_rules("", true), ""));
  EXPECT_TRUE(takes_bare_chip(run_rules("1-1", true), "1-1"));
}
