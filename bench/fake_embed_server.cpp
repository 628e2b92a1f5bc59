// A fast stand-in for the hosted EmbedService, for throughput benchmarks of clients: the Python fake of the
// end-to-end tests spends more CPU per call than the clients it serves, so it would set their pace.
//
//     fake_embed_server [--dims N] [--tokens N] [--delay-ms N] [--rate N --burst N --pushback-ms N]
//
// Listens on 127.0.0.1 on a port the system picks, prints "listening 127.0.0.1:PORT" on standard output and
// answers every Embed call with the same embedding of N values (default 1024) until standard input reaches
// its end (or the process is terminated). Health answers "ok". With a delay, each Embed call waits that
// long before it answers, as a remote service would; calls in flight wait side by side, each on its own
// server thread, so concurrent clients are not serialised by the fake.
//
// With --rate, Embed is limited as the service limits a key: a token bucket of --burst tokens (default 10)
// refilled at --rate per second; a call that finds it empty fails at once with RESOURCE_EXHAUSTED and the
// trailer "grpc-retry-pushback-ms: N" (--pushback-ms, default 1000). When it stops, the fake then prints
// "served ACCEPTED REFUSED": the calls it answered and those it refused.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "fake_flags.h"
#include "tamlo/v1/embed.grpc.pb.h"
#include "token_bucket.h"

namespace {

constexpr int kReadyPollers = 8;

struct Options {
  int dims = 1024;
  int tokens = 48;
  int delayMs = 0;
  int rate = 0;  // calls per second; 0: no limit
  int burst = 10;
  int pushbackMs = 1000;
};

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
  FixedEmbedService(tamlo::v1::EmbedResponse answer, const Options& options)
      : answer_(std::move(answer)),
        delay_(options.delayMs),
        bucket_(options.rate, options.burst),
        pushback_(std::to_string(options.pushbackMs)) {}

  grpc::Status Embed(grpc::ServerContext* context, const tamlo::v1::EmbedRequest*,
                     tamlo::v1::EmbedResponse* response) override {
    if (!bucket_.take()) {
      ++refused;
      context->AddTrailingMetadata("grpc-retry-pushback-ms", pushback_);
      return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "rate limit exceeded");
    }
    ++accepted;
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    response->CopyFrom(answer_);
    return grpc::Status::OK;
  }

  grpc::Status Health(grpc::ServerContext*, const tamlo::v1::HealthRequest*,
                      tamlo::v1::HealthResponse* response) override {
    response->set_status("ok");
    response->add_models(answer_.model());
    return grpc::Status::OK;
  }

  std::atomic<long> accepted{0};
  std::atomic<long> refused{0};

 private:
  const tamlo::v1::EmbedResponse answer_;
  const std::chrono::milliseconds delay_;
  tamlo::bench::TokenBucket bucket_;
  const std::string pushback_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!tamlo::bench::parseFlags(argc, argv,
                                {{"--dims", &options.dims},
                                 {"--tokens", &options.tokens},
                                 {"--delay-ms", &options.delayMs},
                                 {"--rate", &options.rate},
                                 {"--burst", &options.burst},
                                 {"--pushback-ms", &options.pushbackMs}})) {
    std::cerr
        << "usage: fake_embed_server [--dims N] [--tokens N] [--delay-ms N] [--rate N --burst N --pushback-ms N]\n";
    return 2;
  }
  FixedEmbedService service(fixedResponse(options), options);
  int port = 0;
  grpc::ServerBuilder builder;
  // A sleeping call holds its thread; enough pollers are kept ready that a burst of concurrent calls
  // starts at once instead of waiting for the pool to grow.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, kReadyPollers);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kReadyPollers * 2);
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
  if (options.rate > 0) {
    std::printf("served %ld %ld\n", service.accepted.load(), service.refused.load());
    std::fflush(stdout);
  }
  return 0;
}
