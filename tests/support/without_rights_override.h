// Root opens and writes every file whatever its mode. Without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH in its effective set it meets a mode as any user does, so that a test of a
// folder without rights means the same for root and for everyone else. For the scope of the
// object, on the calling thread; nothing changes for a user without these capabilities.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brimloft::test {

class WithoutRightsOverride {
  public:
    WithoutRightsOverride() {
        if (::syscall(SYS_capget, &_header, _saved) != 0) {
            ADD_FAILURE() << "capget failed";
            return;
        }
        __user_cap_data_struct reduced[2] = {_saved[0], _saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(::syscall(SYS_capset, &_header, reduced), 0);
    }
    ~WithoutRightsOverride() { ::syscall(SYS_capset, &_header, _saved); }
    WithoutRightsOverride(const WithoutRightsOverride&) = delete;
    WithoutRightsOverride& operator=(const WithoutRightsOverride&) = delete;

  private:
    __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct _saved[2]{};
};

}  // namespace brimloft::test
