#pragma once

#include <linux/capability.h>

namespace pendra::test {

// The tests run as root, whom no file permission stops. While this lives, the calling thread (capabilities are
// each thread's own) is held to permissions as a user is: a folder without read permission cannot be listed, one
// without write permission takes no new file and gives none up. The thread gets its rights back after.
class HeldToPermissions {
public:
    HeldToPermissions();
    ~HeldToPermissions();
    HeldToPermissions(const HeldToPermissions&) = delete;
    HeldToPermissions& operator=(const HeldToPermissions&) = delete;

    bool isHeld() const { return m_held; }

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_held = false;
};

} // namespace pendra::test
