// A peer in a process of its own that answers from canned frames and does no other work, so
// that a client's time against it is the client's own cost above the exchange. It is a process
// of its own, as a controller is: a thread of the client's process would be cheaper to wake and
// flatter the client.
//
//   canned_peer s7          confirms the ISO connection and the S7 setup, then answers one-item
//                           reads with 0x11 bytes and anything else with the clock (answer_to)
//   canned_peer bare SIZE   answers every one-item read job's worth of bytes with a SIZE-byte
//                           read's answer, unparsed: the floor of one exchange
//
// Listens on a free port of 127.0.0.1, prints "ready 127.0.0.1:PORT" and serves one connection
// after another until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scripted_server.hpp"

namespace {

void answer_s7(support::Connection& c) {
    if (!c.accept_s7())
        return;
    support::Bytes request;
    while (c.read_request(request))
        c.send(support::answer_to(request));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int size = argc == 3 ? std::atoi(argv[2]) : 0;
    if (!((mode == "s7" && argc == 2) || (mode == "bare" && size > 0 && size <= 200))) {
        std::fprintf(stderr, "usage: canned_peer s7 | canned_peer bare SIZE\n");
        return 2;
    }
    // The client sends one-item read jobs; their size is enough to know where one ends.
    const std::size_t request_size =
        support::dt(support::read_job(0, {support::ReadItem{}})).size();
    const support::Bytes bare =
        support::dt(support::read_ack(0, support::Bytes(static_cast<std::size_t>(size), 0x11)));
    support::Server server(mode == "s7" ? support::Server::Script(answer_s7)
                                        : [&](support::Connection& c) {
                                              support::Bytes request;
                                              while (c.read_bytes(request, request_size))
                                                  c.send(bare);
                                          });
    std::printf("ready %s\n", server.address().c_str());
    std::fflush(stdout);
    char sink[64];
    while (read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    return 0;
}
