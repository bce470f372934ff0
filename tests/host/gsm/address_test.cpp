// Numbers as modems and the network write them: what counts as a subscriber's own number.
#include "host/gsm/address.h"

#include <gtest/gtest.h>

#include <optional>

namespace kalvora::gsm {
namespace {

struct OwnCase {
    const char* written;
    std::optional<unsigned> type;
    bool plausible;
};

TEST(OwnNumber, OnlyASubscribersNumberWithItsType) {
    const OwnCase cases[] = {
        {"+15550100", kToaInternational, true},
        {"+15550100", std::nullopt, true},
        {"015550100", kToaUnknown, true},
        {"015550100", kToaNational, true},
        {"5550100", kToaUnknown, true},              // the shortest: seven digits
        {"+123456789012345", std::nullopt, true},    // E.164's fifteen
        {"+1234567890123456", std::nullopt, false},  // one more
        {"555010", kToaUnknown, false},              // six digits
        {"20", kToaUnknown, false},                  // a phonebook's field length or a short code
        {"+20", kToaInternational, false},
        {"", std::nullopt, false},
        {"+", kToaInternational, false},
        {"+15550100", kToaUnknown, false},  // a '+' the type does not say
        {"+15550100", kToaNational, false},
        {"15550100", kToaInternational, false},  // WrittenNumber would have put the '+'
        {"15550100", 0xD0, false},               // alphanumeric
        {"1555-0100", kToaUnknown, false},
        {"+1555 0100", std::nullopt, false},
        {"++15550100", std::nullopt, false},
        {"*100#55555", kToaUnknown, false},
    };
    for (const OwnCase& c : cases)
        EXPECT_EQ(PlausibleOwnNumber(c.written, c.type), c.plausible)
            << c.written << " type " << (c.type ? static_cast<int>(*c.type) : -1);
}

TEST(SameNumber, WithOrWithoutPlusAndNationalForms) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"+15550100", "+15550100", true},
        {"+15550100", "15550100", true},
        {"+4917612345678", "017612345678", true},  // national and international
        {"+4917612345678", "4917612345678", true},
        {"+15550100", "+15550101", false},
        {"+15550100", "", false},
        {"", "", false},
        {"+", "+", false},
        {"+4917612345678", "5678", false},  // too few digits to say
        {"+4917612345678", "0005678", false},
        {"+15550100", "+25550100", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameNumber(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameNumber(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace kalvora::gsm
