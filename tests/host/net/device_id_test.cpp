// The device id behind KernelIoControl(IOCTL_HAL_GET_DEVICEID): 16 bytes, the same on every call,
// derived from the machine id and never the machine id itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/api/kernel.h"
#include "tests/support/require.h"

namespace {

// Reads the device id through KernelIoControl and checks that it repeats, differs from the machine
// id and is refused for a short buffer or another control code. Hex writes the high half of each
// byte first, so 16 bytes become 32 lowercase digits that compare directly with the text in
// /etc/machine-id.
std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(DeviceId, SixteenStableBytesThatAreNotTheMachineId) {
    std::string machineId;
    // The extraction stops at the newline, and a file that can't be read leaves the string empty,
    // which the length check catches.
    std::ifstream("/etc/machine-id") >> machineId;
    KALVORA_REQUIRE(machineId.size() == 32, "needs /etc/machine-id");
    // Starts as zeros, so a call that succeeds without writing is caught by the last expectation.
    unsigned char first[16] = {}, second[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, first, sizeof first, &n));
    EXPECT_EQ(n, 16u);
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, second, sizeof second, &n));
    EXPECT_EQ(Hex(first, 16), Hex(second, 16));
    EXPECT_NE(Hex(first, 16), machineId);
    EXPECT_NE(Hex(first, 16), std::string(32, '0'));
}

TEST(DeviceId, RefusesSmallBuffersAndOtherCodes) {
    unsigned char small[8];
    DWORD n = 0;
    // Cleared so that the code read below stems from this call.
    SetLastError(0);
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, small, sizeof small, &n));
    if (GetLastError() != ERROR_NOT_SUPPORTED) {  // no machine id at all gives that instead
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
        EXPECT_EQ(n, 16u) << "says what it needs";
    }
    unsigned char buffer[16];
    // The buffer is large enough here, so the refusal can only come from the control code.
    EXPECT_FALSE(KernelIoControl(0x01010000, nullptr, 0, buffer, sizeof buffer, &n));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_SUPPORTED});
}

}  // namespace
