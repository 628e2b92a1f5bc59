#include "net/grpc_error.h"

#include <grpcpp/support/status.h>

namespace tamlo::net {

std::string statusCodeName(int code) {
  static constexpr const char* kNames[] = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  // Built step by step: the one-expression form trips a false -Wrestrict alarm in GCC 12.
  std::string name = "Code(";
  name += std::to_string(code);
  name += ')';
  return name;
}

std::string rpcErrorText(int code, std::string_view description) {
  std::string text = "rpc error: code = " + statusCodeName(code) + " desc = ";
  text += description;
  return text;
}

std::string rpcErrorText(const grpc::Status& status) {
  return rpcErrorText(static_cast<int>(status.error_code()), status.error_message());
}

}  // namespace tamlo::net
