// The texts of the language-socket result codes.
#include "net/socket_err.h"

// Holds the text of each negative socket result code, indexed by position: code -1 reads the first
// string, -2 the second, so the order must match the codes of socket_err.h.
static const char *const error_strings[] = {
    "Problem creating socket",
    "Problem with setsockopt",
    "Problem setting non-blocking mode",
    "No more available efun sockets",
    "Descriptor out of range",
    "Descriptor is invalid",
    "Security violation attempted",
    "Socket is already bound",
    "Address already in use",
    "Problem with bind",
    "Problem with getsockname",
    "Socket mode not supported",
    "Socket not bound to an address",
    "Socket is already connected",
    "Problem with listen",
    "Socket not listening",
    "Operation would block",
    "Interrupted system call",
    "Problem with accept",
    "Socket is listening",
    "Problem with address format",
    "Operation already in progress",
    "Connection refused",
    "Problem with connect",
    "Socket not connected",
    "Object type not supported",
    "Problem with sendto",
    "Problem with send",
    "Wait for callback",
    "Socket already released",
    "Socket not released",
    "Data nested too deeply",
    "Data too large for a frame",
};

const char *socket_error_text(int code) {
  // The count comes from the array itself, so adding a text widens the accepted range.
  constexpr int count = sizeof error_strings / sizeof error_strings[0];
  // Zero and positive results such as SOCKET_OK have no text; with 33 texts, -34 is the first code
  // refused.
  if (code >= 0 || code < -count) return "socket_error: invalid error number";
  // For example, -1 maps to index 0 and -33 to index 32.
  return error_strings[-code - 1];
}
