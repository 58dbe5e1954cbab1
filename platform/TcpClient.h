// A small blocking TCP client: connect with a time-out, send all, receive
// until the peer closes. For simple request-and-answer exchanges; every wait
// is bounded. Routines answer 0 or an errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PosixFile.h"

// Connects to Host (a name, or an IPv4 or IPv6 address) on Port, trying each
// address the name resolves to, each within TimeoutMs. 0 with Out connected,
// or the errno of the last attempt (ETIMEDOUT when an attempt ran out of
// time; EHOSTUNREACH when the name does not resolve).
int TcpConnect(const std::string& Host, uint16_t Port, int TimeoutMs, PosixFd& Out);

// Sends all of Data; each wait for room is bounded by TimeoutMs. 0 or errno
// (ETIMEDOUT).
int TcpSendAll(int Fd, const std::string& Data, int TimeoutMs);

// Receives until the peer closes the connection. Each wait for data is
// bounded by TimeoutMs (ETIMEDOUT); more than MaxBytes answers EMSGSIZE. Out
// holds what arrived, also on failure.
int TcpReceiveAll(int Fd, std::string& Out, int TimeoutMs, size_t MaxBytes);
