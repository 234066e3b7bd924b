/*
 * Drops two capabilities from the calling thread's effective set, then writes the saved sets back
 * on destruction.
 */
#include "support/HeldToPermissions.h"

#include <initializer_list>

#include <sys/syscall.h>
#include <unistd.h>

namespace pendra::test {

HeldToPermissions::HeldToPermissions()
{
    if (::syscall(SYS_capget, &m_header, m_saved) != 0)
        return;
    __user_cap_data_struct held[2] = { m_saved[0], m_saved[1] };
    // Only effective bits are cleared; the permitted ones stay, which lets the destructor raise
    // them again.
    for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
        held[cap / 32].effective &= ~(1u << (cap % 32));
    m_held = ::syscall(SYS_capset, &m_header, held) == 0;
}

HeldToPermissions::~HeldToPermissions()
{
    if (m_held)
        ::syscall(SYS_capset, &m_header, m_saved);
}

} // namespace pendra::test
