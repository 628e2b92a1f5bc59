/*
 * Runs one MCP session. Each input line is parsed as JSON-RPC, and lifecycle requests are answered
 * on the reading thread. tools/call requests are queued for a pool of worker threads that is
 * created on demand up to the configured count. A cancellation looks up the call's CallControl in
 * the in-flight map by request id, and a cancelled call is either skipped or its answer
 * suppressed. Calls that carry a progress token get rising progress notifications from one ticker
 * thread until they end. All output goes through send(), whose mutex keeps each line whole, and
 * finish() joins every thread before the members go away.
 */
#include "cmd_mcp/session.h"

#include <algorithm>
#include <chrono>
#include <istream>

#include "text/json_writer.h"

namespace tamlo::mcp {

namespace {

// Echoes the client's protocolVersion when it is one of kProtocolVersions; an unknown or missing
// one gets kProtocolVersions[0].
std::string initializeResult(const json::Value& params, std::string_view serverVersion) {
  std::string_view version = kProtocolVersions[0];
  if (const json::Value* asked = params.find("protocolVersion"); asked != nullptr && asked->isString()) {
    for (std::string_view known : kProtocolVersions) {
      if (known == asked->str()) version = known;
    }
  }
  json::Writer w;
  w.beginObject();
  w.key("capabilities")
      .beginObject()
      .key("tools")
      .beginObject()
      .key("listChanged")
      .boolean(false)
      .endObject()
      .endObject();
  w.key("instructions")
      .string(
          "Embeds texts, queries and fills document corpora, and scores retrieval quality through the "
          "configured service. Tools take texts, never file paths.");
  w.key("protocolVersion").string(version);
  w.key("serverInfo").beginObject();
  w.key("name").string("tamlo-cli");
  w.key("title").string("tamlo-cli agent mode");
  w.key("version").string(serverVersion);
  w.endObject();
  w.endObject();
  return w.take();
}

// A result always has exactly one text content item. Structured content is spliced in as raw JSON
// text, which toolDocument has already confirmed to be an object.
std::string toolResult(const ToolOutcome& outcome) {
  json::Writer w;
  w.beginObject();
  w.key("content").beginArray();
  w.beginObject().key("type").string("text").key("text").string(outcome.text).endObject();
  w.endArray();
  if (outcome.isError) w.key("isError").boolean(true);
  if (!outcome.structured.empty()) w.key("structuredContent").raw(outcome.structured);
  w.endObject();
  return w.take();
}

// A client that passes a progress token waits on a time-out that each notification resets; twice a
// second keeps one that is reset every second alive.
constexpr std::chrono::milliseconds kProgressInterval{500};

std::optional<std::string> progressToken(const json::Value& params) {
  const json::Value* meta = params.isObject() ? params.find("_meta") : nullptr;
  const json::Value* token = meta != nullptr && meta->isObject() ? meta->find("progressToken") : nullptr;
  if (token == nullptr || !(token->isString() || token->isNumber())) return std::nullopt;
  // The token is kept as its raw JSON text, so a string token keeps its quotes and is written back
  // unchanged in each notification.
  return std::string(token->raw());
}

}  // namespace

Session::Session(ToolBox& tools, Io io, SessionOptions options) : tools_(tools), io_(io), options_(std::move(options)) {
  // With zero workers no thread would ever start and every call would wait in the queue for ever,
  // so at least one is kept.
  if (options_.workers == 0) options_.workers = 1;
}

Session::~Session() { finish(); }

void Session::handleLine(std::string line) {
  // Strips the carriage return sent by clients that end lines with CRLF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Blank lines are skipped without an error reply.
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  auto read = readMessage(std::move(line));
  if (const RpcError* error = std::get_if<RpcError>(&read)) {
    send(errorLine(*error));
    return;
  }
  const Message& message = std::get<Message>(read);
  switch (message.type) {
    case Message::Type::Request: handleRequest(message); break;
    case Message::Type::Notification: handleNotification(message); break;
    case Message::Type::Response: break;  // this server sends no requests, so no answer is awaited
  }
}

void Session::handleRequest(const Message& message) {
  const std::string& method = message.method;
  if (method == "initialize") {
    // initialize requires only that protocolVersion is a string; no other parameter is checked.
    const json::Value* version = message.params.isObject() ? message.params.find("protocolVersion") : nullptr;
    if (version == nullptr || !version->isString()) {
      send(errorLine({message.id, kInvalidParams, "Invalid params: protocolVersion must be a string"}));
      return;
    }
    send(resultLine(message.id, initializeResult(message.params, options_.serverVersion)));
  } else if (method == "ping") {
    send(resultLine(message.id, "{}"));
  } else if (method == "tools/list") {
    // The catalogue is spliced in as raw text and is expected to be a JSON array.
    send(resultLine(message.id, "{\"tools\":" + tools_.catalog() + "}"));
  } else if (method == "tools/call") {
    queueToolCall(message);
  } else {
    send(errorLine({message.id, kMethodNotFound, "Method not found: " + method}));
  }
}

void Session::handleNotification(const Message& message) {
  // Only cancellation is acted on; every other notification is ignored.
  if (message.method != "notifications/cancelled" || !message.params.isObject()) return;
  const json::Value* requestId = message.params.find("requestId");
  if (requestId == nullptr) return;
  // An unknown or already finished id finds nothing, and the cancel is dropped silently.
  const std::string id = idText(*requestId);
  std::shared_ptr<CallControl> control;
  {
    std::lock_guard lock(mu_);
    if (auto it = inFlight_.find(id); it != inFlight_.end()) control = it->second;
  }
  // Outside the session lock: cancelling may wait for the call's own lock while it starts its RPC.
  if (control) control->cancel();
}

void Session::queueToolCall(const Message& message) {
  // The faults checked here are answered at once as JSON-RPC errors, not as tool results, and such
  // calls never reach a worker. Null arguments are allowed and are treated as none.
  const json::Value* name = message.params.isObject() ? message.params.find("name") : nullptr;
  if (name == nullptr || !name->isString()) {
    send(errorLine({message.id, kInvalidParams, "Invalid params: name must be a string"}));
    return;
  }
  if (const json::Value* arguments = message.params.find("arguments");
      arguments != nullptr && !arguments->isNull() && !arguments->isObject()) {
    send(errorLine({message.id, kInvalidParams, "Invalid params: arguments must be an object"}));
    return;
  }
  if (!tools_.has(name->str())) {
    send(errorLine({message.id, kInvalidParams, "Unknown tool: " + name->str()}));
    return;
  }
  std::lock_guard lock(mu_);
  // Once finish() has begun, new calls are dropped without an answer.
  if (closing_) return;
  auto control = std::make_shared<CallControl>();
  // A duplicate request id overwrites the earlier entry, so a cancel for that id reaches only the
  // newer call.
  inFlight_[message.id] = control;
  queue_.push_back(Job{message, name->str(), control, progressToken(message.params)});
  // A thread is started only when no worker is idle and the pool is under its cap. Otherwise one
  // waiting worker is woken, and if every worker is busy the job waits in the queue.
  if (idle_ == 0 && workers_.size() < options_.workers) {
    workers_.emplace_back([this] { work(); });
  } else {
    ready_.notify_one();
  }
}

void Session::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    // idle_ counts the workers blocked in the wait, which queueToolCall reads when deciding
    // whether to start another thread.
    ++idle_;
    ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    // While closing, a worker keeps draining the queue and returns only when it is empty, so every
    // accepted call still runs.
    if (queue_.empty()) return;  // closing, and nothing left to run
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    runJob(job);
    lock.lock();
    // The entry stays until the call has finished, so a late cancel still reaches it and
    // suppresses its answer.
    inFlight_.erase(job.message.id);
  }
}

void Session::runJob(const Job& job) {
  // A call that was cancelled while it waited in the queue never runs.
  if (job.control->cancelled()) return;
  static const json::Value kNoArguments = json::Value::makeObject({});
  const json::Value* arguments = job.message.params.find("arguments");
  // Missing, null or otherwise non-object arguments are passed to the tool as an empty object.
  if (arguments == nullptr || !arguments->isObject()) arguments = &kNoArguments;
  const std::shared_ptr<Tracked> tracked = job.progressToken ? track(job) : nullptr;
  ToolOutcome outcome;
  {
    net::HttpCancelScope bound(job.control->http());
    outcome = tools_.call(job.name, *arguments, *job.control);
  }
  // Untracking comes before the result is sent and takes the call's own lock, so any notification
  // already being written finishes first and none follows the answer.
  if (tracked) untrack(tracked);
  // A cancelled request gets no answer at all; the client has already stopped waiting for one.
  if (job.control->cancelled()) return;
  send(resultLine(job.message.id, toolResult(outcome)));
}

std::shared_ptr<Session::Tracked> Session::track(const Job& job) {
  auto tracked = std::make_shared<Tracked>();
  tracked->token = *job.progressToken;
  tracked->control = job.control;
  std::lock_guard lock(progressMu_);
  tracked_.push_back(tracked);
  // The ticker thread starts with the first tracked call and runs until finish() stops it.
  if (!ticker_.joinable()) ticker_ = std::thread([this] { tick(); });
  return tracked;
}

void Session::untrack(const std::shared_ptr<Tracked>& tracked) {
  {
    std::lock_guard lock(progressMu_);
    std::erase(tracked_, tracked);
  }
  std::lock_guard lock(tracked->mu);
  tracked->over = true;
}

void Session::tick() {
  std::unique_lock lock(progressMu_);
  while (!tickerStop_) {
    // Waits without holding progressMu_, waking every 500 ms or when finish() signals.
    progressWake_.wait_for(lock, kProgressInterval);
    if (tickerStop_) return;
    // A copy of the list is taken so that each call's lock is taken without holding progressMu_,
    // which lets track and untrack proceed meanwhile.
    const std::vector<std::shared_ptr<Tracked>> running = tracked_;
    lock.unlock();
    for (const std::shared_ptr<Tracked>& tracked : running) {
      std::lock_guard callLock(tracked->mu);
      if (tracked->over) continue;
      // Each notification must carry more than the last, even while the work itself reports nothing
      // new: the value creeps toward the next whole step without reaching it.
      const auto [done, total] = tracked->control->progress();
      // The work is done and the result about to go out. A client may handle a notification that arrives
      // with the result after it, and then take it for one about a call it no longer knows.
      if (total && done >= *total) continue;
      // With done 3 and total 10, the step is 1, and ticks 1, 2 and 3 give 3.5, 3.667 and 3.75,
      // nearing 4 without reaching it. With done 9.5 and total 10, the step shrinks to 0.5 and the
      // value stays below 10. With no total, the step is 1 from done. ticks is never reset, so a
      // later rise in done starts further along its step.
      const double step = total ? std::min(1.0, *total - done) : 1.0;
      ++tracked->ticks;
      const double value = done + step * (1.0 - 1.0 / (tracked->ticks + 1));
      // lastSent holds back any value that is not strictly greater than the last one sent.
      if (value > tracked->lastSent) notifyProgress(*tracked, value, total);
    }
    lock.lock();
  }
}

void Session::notifyProgress(Tracked& tracked, double value, std::optional<double> total) {
  tracked.lastSent = value;
  json::Writer w;
  w.beginObject().key("jsonrpc").string("2.0").key("method").string("notifications/progress");
  w.key("params").beginObject().key("progressToken").raw(tracked.token).key("progress").float64(value);
  if (total) w.key("total").float64(*total);
  w.endObject().endObject();
  // Sent while tick holds the call's lock, which is what orders this notification before the
  // call's result.
  send(w.take());
}

void Session::send(const std::string& line) {
  std::lock_guard lock(outMu_);
  io_.out << line << '\n';
  // Flushing after each line lets the client see every message as soon as it is written.
  io_.out.flush();
}

// Workers are joined first, so no call is still running when the ticker stops. The threads are
// swapped out under each lock, so a second call, such as the destructor after serve, finds nothing
// left to join.
void Session::finish() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    workers.swap(workers_);
  }
  ready_.notify_all();
  for (std::thread& worker : workers) worker.join();
  std::thread ticker;
  {
    std::lock_guard lock(progressMu_);
    tickerStop_ = true;
    ticker.swap(ticker_);
  }
  progressWake_.notify_all();
  if (ticker.joinable()) ticker.join();
}

void serve(std::istream& in, Session& session) {
  std::string line;
  while (std::getline(in, line)) session.handleLine(std::move(line));
  session.finish();
}

}  // namespace tamlo::mcp
