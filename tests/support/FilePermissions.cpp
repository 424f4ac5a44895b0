/*
 * Lets tests see permission checks as an unprivileged process would, even with root capabilities.
 * Enforced clears the effective DAC-override, DAC-read-search and fowner bits for its lifetime and
 * then restores the saved effective sets. enforceFor drops the same three from a child process's
 * bounding set before it runs.
 */
#include "support/FilePermissions.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// All three capability numbers are below 32, so this mask applies to data[0] only.
constexpr unsigned int kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool readCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}
} // namespace

namespace FilePermissions {

Enforced::Enforced()
{
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    m_saved[0] = data[0].effective;
    m_saved[1] = data[1].effective;
    data[0].effective &= ~kOverrides;
    // The destructor restores only if this capset succeeded.
    m_changed = writeCaps(data);
}

Enforced::~Enforced()
{
    if (!m_changed)
        return;
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    data[0].effective = m_saved[0];
    data[1].effective = m_saved[1];
    writeCaps(data);
}

void enforceFor(QProcess& process)
{
    process.setChildProcessModifier([] {
        // Runs in the child before exec; a failing prctl is ignored and the child still starts.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    });
}

} // namespace FilePermissions
