// SPDX-License-Identifier: Apache-2.0
#include "localhost.h"

#include <netdb.h>
#include <sys/socket.h>

// Asks for IPv4 only, so a name with just an IPv6 address counts as unresolved.
bool localhost_resolves() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    bool resolved = getaddrinfo("localhost", nullptr, &hints, &found) == 0 && found != nullptr;
    if (found != nullptr) freeaddrinfo(found);
    return resolved;
}
