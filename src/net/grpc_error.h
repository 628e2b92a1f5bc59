// The text of a failed gRPC call, as messages and the quiet error object print it.
#pragma once

#include <string>
#include <string_view>

namespace grpc {
class Status;
}

namespace tamlo::net {

// "OK", "Canceled", "Unknown", "InvalidArgument", ... "Unauthenticated"; "Code(N)" for other numbers.
std::string statusCodeName(int code);

// "rpc error: code = Unavailable desc = failed to connect to all addresses; ..."
std::string rpcErrorText(int code, std::string_view description);
std::string rpcErrorText(const grpc::Status& status);

}  // namespace tamlo::net
