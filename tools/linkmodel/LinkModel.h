// What a real network link between a server and its clients is like, for the
// loopback servers (the tests' server and dorevid-mirror): on loopback every
// answer comes at once and at memory speed, which hides what costs time on a
// real line. Each field at 0 leaves that side of the link as loopback has it.
#pragma once

#include <chrono>
#include <cstdint>

namespace linkmodel {

struct LinkModel {
    // Waited before each response, HEAD and GET alike: the request's round
    // trip. Connections wait theirs side by side.
    std::chrono::milliseconds latency{0};
    // Body bytes a second on each connection, over the connection's life
    // (the responses of a keep-alive connection share it), as a CDN caps a
    // single connection. More connections get more in all.
    int64_t bytesPerSecondPerConnection = 0;
    // Connections served at once; one more is accepted and waits, unserved,
    // until one of them closes.
    int maxConnections = 0;
};

}  // namespace linkmodel
