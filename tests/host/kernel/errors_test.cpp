// The one errno map of the host: the documented system error code for each errno family.
#include "host/kernel/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorFromErrno, EachFamilyHasItsDocumentedCode) {
    struct Case {
        int err;
        DWORD code;
    };
    const Case cases[] = {
        {EACCES, 5},   {EPERM, 5},
        {EROFS, 5},                            // ERROR_ACCESS_DENIED
        {EMFILE, 4},   {ENFILE, 4},            // ERROR_TOO_MANY_OPEN_FILES
        {ENOMEM, 8},   {ENOBUFS, 8},           // ERROR_NOT_ENOUGH_MEMORY
        {ENOENT, 3},   {ENOTDIR, 3},           // ERROR_PATH_NOT_FOUND
        {ENOSPC, 112}, {EDQUOT, 112},          // ERROR_DISK_FULL
        {EFBIG, 223},                          // ERROR_FILE_TOO_LARGE
        {EIO, 31},     {EPROTONOSUPPORT, 31},  // ERROR_GEN_FAILURE
    };
    for (const Case& c : cases)
        EXPECT_EQ(kalvora::kernel::ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

// A call's own rows come first; every other errno keeps the house meaning.
TEST(ErrorFromErrno, RowsOfTheCallComeBeforeTheMap) {
    using kalvora::kernel::ErrnoRow;
    constexpr ErrnoRow rows[] = {{EPERM, 1314}, {EAGAIN, 170}};
    EXPECT_EQ(kalvora::kernel::ErrorFromErrno(EPERM, rows), 1314u);
    EXPECT_EQ(kalvora::kernel::ErrorFromErrno(EAGAIN, rows), 170u);
    EXPECT_EQ(kalvora::kernel::ErrorFromErrno(EACCES, rows), 5u);
    EXPECT_EQ(kalvora::kernel::ErrorFromErrno(EMFILE, rows), 4u);
    EXPECT_EQ(kalvora::kernel::ErrorFromErrno(EIO, rows), 31u);
}

}  // namespace
