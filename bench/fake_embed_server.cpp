// A fast stand-in for the hosted EmbedService, for throughput benchmarks of clients: the Python fake of the
// end-to-end tests spends more CPU per call than the clients it serves, so it would set their pace.
//
//     fake_embed_server [--dims N] [--tokens N]
//
// Listens on 127.0.0.1 on a port the system picks, prints "listening 127.0.0.1:PORT" on standard output and
// answers every Embed call with the same embedding of N values (default 1024) until standard input reaches
// its end (or the process is terminated). Health answers "ok".
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <grpcpp/grpcpp.h>

#include "tamlo/v1/embed.grpc.pb.h"

namespace {

struct Options {
  int dims = 1024;
  int tokens = 48;
};

bool parseCount(std::string_view text, int& out) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return false;
  out = value;
  return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    if (flag == "--dims") {
      if (!parseCount(value, options.dims)) return false;
    } else if (flag == "--tokens") {
      if (!parseCount(value, options.tokens)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The same values on every run, small and of both signs, so the client prints numbers of realistic length.
tamlo::v1::EmbedResponse fixedResponse(const Options& options) {
  tamlo::v1::EmbedResponse response;
  auto* values = response.add_embeddings()->mutable_values();
  values->Reserve(options.dims);
  std::uint32_t state = 7;
  for (int i = 0; i < options.dims; ++i) {
    state = state * 1664525u + 1013904223u;
    float unit = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);  // [0, 1)
    values->Add((unit - 0.5f) / 16.0f);
  }
  response.set_dim(options.dims);
  response.set_total_tokens(options.tokens);
  response.set_model("tamlo-turbo-v1");
  response.set_latency_ms(0);
  return response;
}

class FixedEmbedService final : public tamlo::v1::EmbedService::Service {
 public:
  explicit FixedEmbedService(tamlo::v1::EmbedResponse answer) : answer_(std::move(answer)) {}

  grpc::Status Embed(grpc::ServerContext*, const tamlo::v1::EmbedRequest*,
                     tamlo::v1::EmbedResponse* response) override {
    response->CopyFrom(answer_);
    return grpc::Status::OK;
  }

  grpc::Status Health(grpc::ServerContext*, const tamlo::v1::HealthRequest*,
                      tamlo::v1::HealthResponse* response) override {
    response->set_status("ok");
    response->add_models(answer_.model());
    return grpc::Status::OK;
  }

 private:
  const tamlo::v1::EmbedResponse answer_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << "usage: fake_embed_server [--dims N] [--tokens N]\n";
    return 2;
  }
  FixedEmbedService service(fixedResponse(options));
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.SetMaxReceiveMessageSize(64 << 20);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::cerr << "fake_embed_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::printf("listening 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  // The parent stops the server by closing our standard input.
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  server->Shutdown();
  return 0;
}
