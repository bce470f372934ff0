// The GSM 7-bit alphabet and the packing of septets.
#include "host/gsm/alphabet.h"

#include <gtest/gtest.h>

namespace kalvora::gsm {
namespace {

TEST(Gsm7, PacksAndUnpacksEveryFillAndEscape) {
    std::vector<uint8_t> septets;
    for (int i = 0; i < 128; ++i)
        septets.push_back(static_cast<uint8_t>(i));
    for (int fill = 0; fill < 7; ++fill)
        EXPECT_EQ(UnpackSeptets(PackSeptets(septets, fill), septets.size(), fill), septets) << fill;
    EXPECT_EQ(FromGsm7(*ToGsm7(u"{|}~\\^[]\u20AC\f")), u"{|}~\\^[]\u20AC\f");
    EXPECT_EQ(FromGsm7(std::vector<uint8_t>{0x1B, 0x41}), u"A");  // unknown extension: the base character
    EXPECT_FALSE(ToGsm7(u"\u0416"));
    EXPECT_FALSE(ToGsm7(u"\u00A0"));  // the escape position is no character
}

}  // namespace
}  // namespace kalvora::gsm
