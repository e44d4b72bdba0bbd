/*
 * Takes from a root thread the two capabilities that pass over file permission bits, and restores
 * them on destruction. The constructor saves the effective set before changing it; the destructor
 * acts only if the drop succeeded. Outside Linux nothing is changed and only the user is checked.
 */
#include "support/FilePermissions.h"

#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>

namespace {

// Version 3 sets have 64 bits, split over two elements; pid 0 means the calling thread.
bool GetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

TPermissionBitsHold::TPermissionBitsHold()
{
    if (::geteuid() != 0) {
        holds_ = true;
        return;
    }
    __user_cap_data_struct data[2] {};
    if (!GetCaps(data))
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    // Both capabilities have numbers below 32, so they lie in the first element. The permitted set
    // stays, which lets the destructor raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = SetCaps(data);
    holds_ = dropped_;
}

TPermissionBitsHold::~TPermissionBitsHold()
{
    if (!dropped_)
        return;
    __user_cap_data_struct data[2] {};
    if (!GetCaps(data))
        return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    SetCaps(data);
}

#else

TPermissionBitsHold::TPermissionBitsHold() : holds_(::geteuid() != 0) {}
TPermissionBitsHold::~TPermissionBitsHold() = default;

#endif
