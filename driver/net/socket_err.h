// The results of the language-socket efuns: 1 (or a socket number) for success, a
// negative code otherwise, whose text socket_error gives.
#pragma once

enum socket_result {
  SOCKET_OK = 1,
  SE_CREATE = -1,         // "Problem creating socket"
  SE_SETSOCKOPT = -2,     // "Problem with setsockopt"
  SE_NONBLOCKING = -3,    // "Problem setting non-blocking mode"
  SE_NO_SOCKETS = -4,     // "No more available efun sockets"
  SE_RANGE = -5,          // "Descriptor out of range"
  SE_INVALID = -6,        // "Descriptor is invalid"
  SE_SECURITY = -7,       // "Security violation attempted"
  SE_BOUND = -8,          // "Socket is already bound"
  SE_ADDRESS_IN_USE = -9, // "Address already in use"
  SE_BIND = -10,          // "Problem with bind"
  SE_GETSOCKNAME = -11,   // "Problem with getsockname"
  SE_MODE = -12,          // "Socket mode not supported"
  SE_NOT_BOUND = -13,     // "Socket not bound to an address"
  SE_CONNECTED = -14,     // "Socket is already connected"
  SE_LISTEN = -15,        // "Problem with listen"
  SE_NOT_LISTENING = -16, // "Socket not listening"
  SE_WOULD_BLOCK = -17,   // "Operation would block"
  SE_INTERRUPTED = -18,   // "Interrupted system call"
  SE_ACCEPT = -19,        // "Problem with accept"
  SE_LISTENING = -20,     // "Socket is listening"
  SE_ADDRESS = -21,       // "Problem with address format"
  SE_IN_PROGRESS = -22,   // "Operation already in progress"
  SE_REFUSED = -23,       // "Connection refused"
  SE_CONNECT = -24,       // "Problem with connect"
  SE_NOT_CONNECTED = -25, // "Socket not connected"
  SE_TYPE = -26,          // "Object type not supported"
  SE_SENDTO = -27,        // "Problem with sendto"
  SE_SEND = -28,          // "Problem with send"
  SE_CALLBACK = -29,      // "Wait for callback"
  SE_RELEASED = -30,      // "Socket already released"
  SE_NOT_RELEASED = -31,  // "Socket not released"
  SE_NESTING = -32,       // "Data nested too deeply"
  SE_TOO_LARGE = -33,     // "Data too large for a frame"
};

// The text of a code; "socket_error: invalid error number" for any other number.
const char *socket_error_text(int code);
