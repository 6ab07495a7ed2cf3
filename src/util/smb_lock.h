// libsmbclient is not thread-safe across contexts in practice: every libsmbclient call in
// the program (media streaming, browser listing, folder measuring) takes this one lock.
// It is always the innermost lock: never wait for another lock while holding it.
#pragma once

#include <mutex>

namespace lumetra {

inline std::mutex& smbGlobalLock() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace lumetra
