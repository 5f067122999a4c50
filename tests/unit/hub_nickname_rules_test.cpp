// The names the hub refuses, and when two names are one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/text_search.h"
#include "hub/nickname_rules.h"

using zandrel::hub::folded_nickname;
using zandrel::hub::nickname_refusal;
using zandrel::test::repeat;

// A name is refused as reserved when the whole of it matches after folding: "admin" and its
// full-width spelling both fail, while "administrator", which only begins with it, passes.
TEST(HubNicknameRules, RefusesReservedInvisibleAndLongNames) {
    struct Case {
        // `refusal` is the exact text expected back; an empty one means the name is accepted. For
        // a reserved name the text quotes the hub's own spelling, so "SYSTEM" is answered with
        // 'System'.
        std::string nickname, refusal;
    };
    // The limit counts code points: 32 of the four-byte emoji pass at 128 bytes, though they would
    // be 64 units in UTF-16, while 33 two-byte letters fail at 66 bytes.
    const std::vector<Case> cases = {
        {"alice", ""},
        {"Zoë", ""},
        {"admin", "The nickname 'ADMIN' is reserved"},
        {"\xef\xbc\xa1\xef\xbc\xa4MIN", "The nickname 'ADMIN' is reserved"},  // full-width AD
        {"SYSTEM", "The nickname 'System' is reserved"},
        {"\xef\xbd\x93\xef\xbd\x99\xef\xbd\x93tem", "The nickname 'System' is reserved"},
        {"administrator", ""},
        {"e\x01ve", "Nickname contains invisible or control characters"},
        {"e\x7f"
         "ve",
         "Nickname contains invisible or control characters"},
        {"e\xc2\x85ve", "Nickname contains invisible or control characters"},          // NEL
        {"eve\xe2\x80\xaelive", "Nickname contains invisible or control characters"},  // RLO
        {"e\xe2\x80\x8bve", "Nickname contains invisible or control characters"},      // ZWSP
        {"e\xe2\x81\xa6ve", "Nickname contains invisible or control characters"},      // LRI
        {"\xe3\x85\xa4", "Nickname contains invisible or control characters"},  // Hangul filler
        {"\xe2\xa0\x80", "Nickname contains invisible or control characters"},  // blank Braille
        {std::string(32, 'e'), ""},
        {std::string(33, 'e'), "Nickname is longer than 32 characters"},
        // Characters are counted, not bytes.
        {repeat("\xc3\xa9", 32), ""},
        {repeat("\xc3\xa9", 33), "Nickname is longer than 32 characters"},
        {repeat("\xf0\x9f\x98\x80", 32), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nickname_refusal(c.nickname), c.refusal) << c.nickname;
}

TEST(HubNicknameRules, NamesDifferingInCaseOrWidthAreOne) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // The sharp s literal is split before its "e" because a hex escape takes every hex digit that
    // follows, and \x9fe would not fit a char. The last pair shows that folding does not trim a
    // trailing space.
    const std::vector<Case> cases = {
        {"Alice", "ALICE", true},
        {"Alice", "\xef\xbc\xa1\xef\xbd\x8c\xef\xbd\x89\xef\xbd\x83\xef\xbd\x85", true},
        {"\xef\xac\x81sh", "fish", true},                // the "fi" ligature
        {"Cafe\xcc\x81", "caf\xc3\xa9", true},           // combining accent and precomposed
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1", true},  // Greek capitals
        {"stra\xc3\x9f"
         "e",
         "strasse", false},  // one character folds to one
        {"alice", "alicf", false},
        {"alice", "alice ", false},
    };
    // Both sides are folded and the outcome is compared with `same`, so pairs that must stay apart
    // are checked too.
    for (const auto& c : cases)
        EXPECT_EQ(folded_nickname(c.a) == folded_nickname(c.b), c.same) << c.a << " / " << c.b;
    // The pairs only compare folded names with each other; this pins the form itself to lower
    // case.
    EXPECT_EQ(folded_nickname("ALICE"), "alice");
}
